/*
 * Checks how a recipe's arguments yield the number of parallel slots and the tensor parallel size.
 * For the slots the back-end kind picks the keys to look up, and the result may be absent; the
 * tensor size falls back to 1 instead.
 */
#include "engine/recipe/parallelism.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::RecipeArg;

TEST(ParallelSlots, ReadsEachKindsOwnKeys) {
  // A different number under each key makes the result tell which key won: Ollama gives 6, so it
  // looks at num-parallel before parallel, which would give 2.
  const std::vector<RecipeArg> every_key = {{"max-num-seqs", 1},         {"parallel", 2},
                                            {"max-running-requests", 3}, {"max-concurrency", 4},
                                            {"max-batch-size", 5},       {"num-parallel", 6}};
  const std::pair<BackendKind, std::optional<std::int64_t>> cases[] = {
      {BackendKind::Vllm, 1},
      {BackendKind::VllmDocker, 1},
      {BackendKind::MlxVlm, 1},
      {BackendKind::LlamaCpp, 2},
      {BackendKind::Lms, 2},
      {BackendKind::SgLang, 3},
      {BackendKind::Velquarin, 3},
      {BackendKind::Tavolune, 4},
      {BackendKind::ExLlama, 5},
      {BackendKind::Ollama, 6},
      {BackendKind::OpenVino, std::nullopt},
      {BackendKind::AceStep, std::nullopt},
      {BackendKind::TrtLlm, std::nullopt},
      {BackendKind::UnslothStudio, std::nullopt},
      {BackendKind::Kelvorn, std::nullopt},
      {BackendKind::Dunel, std::nullopt},
  };
  for (const auto& [kind, slots] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(parallel_slots(make_recipe(kind, every_key)), slots);
  }
}

// A value that is not an integer is passed over rather than converted, so the text "8" leaves
// ExLlama with the 2 of parallel.
TEST(ParallelSlots, FallsBackAlongTheKindsKeyList) {
  EXPECT_EQ(
      parallel_slots(make_recipe(BackendKind::ExLlama, {{"max-batch-size", 8}, {"parallel", 2}})),
      8);
  EXPECT_EQ(parallel_slots(make_recipe(BackendKind::ExLlama, {{"max-concurrency", 4}})), 4);
  EXPECT_EQ(
      parallel_slots(make_recipe(BackendKind::ExLlama, {{"max-batch-size", "8"}, {"parallel", 2}})),
      2);

  // The float 2.0 does not count, which lets the environment variable supply 3; an integer
  // argument found later in the key list still goes before the variable and gives 5.
  auto ollama = make_recipe(BackendKind::Ollama, {{"num-parallel", 2.0}});
  ollama.env["OLLAMA_NUM_PARALLEL"] = "3";
  EXPECT_EQ(parallel_slots(ollama), 3);
  ollama.args.insert({"parallel", std::int64_t{5}});
  EXPECT_EQ(parallel_slots(ollama), 5);

  auto vllm = make_recipe(BackendKind::Vllm, {{"parallel", 2}});
  vllm.env["OLLAMA_NUM_PARALLEL"] = "3";
  EXPECT_EQ(parallel_slots(vllm), std::nullopt);
}

// Unlike the slot count, this one also takes numbers written as text, but the whole text must be
// the number: "+4" is read, " 4" and "4x" are not. A 1 does not end the search, so tp 1 still lets
// tensor-parallel 2 through. One past the largest 64-bit value is refused and leaves 1.
TEST(TensorParallelSize, TakesTheFirstValueAboveOne) {
  const std::pair<std::vector<RecipeArg>, std::uint64_t> cases[] = {
      {{{"tp", 4}}, 4},
      {{{"tp", "4"}}, 4},
      {{{"tp", "+4"}}, 4},
      {{{"tp", 1}, {"tensor-parallel", 2}}, 2},
      {{{"tensor-parallel-size", 8}, {"tp", 2}}, 8},
      {{{"tp", 0}, {"tensor-parallel", -2}}, 1},
      {{{"tp", " 4"}, {"tensor-parallel", "4x"}}, 1},
      {{{"tp", 4.0}, {"tensor-parallel", true}}, 1},
      {{{"tp", "18446744073709551615"}}, 18446744073709551615u},
      {{{"tp", "18446744073709551616"}}, 1},
      {{}, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tensor_parallel_size(make_recipe(BackendKind::Vllm, cases[i].first)),
              cases[i].second);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
