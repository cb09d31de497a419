/*
 * Checks the short label that speculation_label derives from a recipe's arguments, or its absence.
 * The arguments are asked in stages, and a stage either settles the answer, possibly with no
 * label, or passes on to the next. Many cases therefore add a spec argument as a marker: ngram in
 * the result shows that the earlier stage passed on. Each test hands its table to expect_labels
 * together with one backend kind.
 */
#include "engine/recipe/speculation.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::RecipeArg;

struct Case {
  std::vector<RecipeArg> args;
  // Empty when the recipe must get no label at all.
  std::optional<std::string> label;
};

void expect_labels(BackendKind kind, const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The cases have no names, so a failure is found by its position in the list, counted from 0.
    SCOPED_TRACE(i);
    EXPECT_EQ(speculation_label(make_recipe(kind, cases[i].args)), cases[i].label);
  }
}

// The method keeps its spelling, as Eagle3 shows. The count is added only for a positive integer:
// 3 gives n=3, while 0 and the float 2.0 leave the bare method.
TEST(SpeculationLabel, SpeculativeConfigDecidesWhenItIsJson) {
  expect_labels(
      BackendKind::Vllm,
      {
          {{{"speculative-config", R"({"method": "eagle", "num_speculative_tokens": 3})"}},
           "eagle n=3"},
          {{{"speculative-config", R"({"method": "Eagle3"})"}}, "Eagle3"},
          {{{"speculative-config", R"({"method": "ngram", "num_speculative_tokens": 0})"}},
           "ngram"},
          {{{"speculative-config", R"({"method": "ngram", "num_speculative_tokens": 2.0})"}},
           "ngram"},
          // Parsed but without a method: no label, whatever else the recipe says.
          {{{"speculative-config", R"({"num_speculative_tokens": 3})"}, {"spec", "ngram"}},
           std::nullopt},
          {{{"speculative-config", R"({"method": 5})"}, {"spec", "ngram"}}, std::nullopt},
          {{{"speculative-config", "[1]"}, {"spec", "ngram"}}, std::nullopt},
          // Not JSON: the later stages are asked.
          {{{"speculative-config", "method=eagle"}, {"spec", "ngram"}}, "ngram"},
      });
}

// The algorithm is trimmed and lower-cased; a blank one or NONE passes on. A spec-type string
// always settles the answer: it is trimmed, loses each leading draft- and keeps its case, so "
// draft-draft-Eagle " gives Eagle, and draft- leaves nothing and so no label. The integer 1 is not
// a string and passes on.
TEST(SpeculationLabel, AlgorithmAndSpecTypeStages) {
  expect_labels(
      BackendKind::SgLang,
      {
          {{{"speculative-algorithm", " EAGLE "}, {"speculative-num-draft-tokens", 4}},
           "eagle n=4"},
          {{{"speculative-algorithm", "EAGLE3"}, {"speculative-num-steps", 5}}, "eagle3 n=5"},
          // The first Integer decides, even when it gives no count.
          {{{"speculative-algorithm", "eagle"},
            {"speculative-num-draft-tokens", 0},
            {"speculative-num-steps", 5}},
           "eagle"},
          {{{"speculative-algorithm", "NONE"}, {"spec", "ngram"}, {"draft-tokens", 4}},
           "ngram n=4"},
          {{{"speculative-algorithm", "  "}, {"spec-type", "draft-mtp"}}, "mtp"},
          {{{"spec-type", " draft-draft-Eagle "}, {"spec-draft-n-max", 2}}, "Eagle n=2"},
          {{{"spec-type", "draft-"}, {"spec", "ngram"}}, std::nullopt},
          {{{"spec-type", ""}, {"spec", "ngram"}}, std::nullopt},
          {{{"spec-type", 1}, {"spec", "ngram"}}, "ngram"},
      });
}

// A draft model wins over spec even when its value is just true, and a blank draft-kind then falls
// back to the word draft. The count -1 is left out of the label, as 0 is.
TEST(SpeculationLabel, DraftModelOllamaAndSpecStages) {
  expect_labels(
      BackendKind::LlamaCpp,
      {
          {{{"draft-model", "/m/d.gguf"}, {"draft-kind", " dflash "}, {"draft-block-size", 16}},
           "dflash n=16"},
          {{{"draft-model", true}, {"draft-kind", " "}, {"spec", "ngram"}}, "draft"},
          {{{"draft-num-predict", 3}}, std::nullopt},
          {{{"spec", " NGRAM "}, {"draft-tokens", -1}}, "ngram"},
          {{{"spec", "none"}}, std::nullopt},
          {{{"spec", 1}}, std::nullopt},
          {{}, std::nullopt},
      });
  // Only this kind reads draft-num-predict; the same argument gave no label for LlamaCpp above. In
  // the last case the 0 under the hyphenated key hides the 2 under the other spelling, so the spec
  // stage answers.
  expect_labels(
      BackendKind::Ollama,
      {
          {{{"draft-num-predict", 3}}, "mtp n=3"},
          {{{"draft_num_predict", 2}}, "mtp n=2"},
          {{{"draft-num-predict", 0}, {"draft_num_predict", 2}, {"spec", "ngram"}}, "ngram"},
      });
}

}  // namespace
}  // namespace tesmari::engine::recipe
