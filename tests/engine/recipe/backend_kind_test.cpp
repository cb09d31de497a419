/*
 * Checks the tables that tie recipe words, back-end kinds and launch traits together. A word is
 * parsed to a kind, and the kind is turned back into a listing word and a written word, either of
 * which may differ from the word that was read. The trait checks filter all_backend_kinds() and
 * compare whole vectors, so they depend on the order of that list as well as on the traits.
 */
#include "engine/recipe/backend_kind.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tesmari::engine::recipe {
namespace {

TEST(BackendKind, RecipeWordsMapToKindsAndWriteBack) {
  // Several words can lead to one kind, so the original spelling is lost on writing: "vq" and
  // "velquarin" both list as "velquarin" and are written as "vq".
  struct Case {
    std::string_view word;
    BackendKind kind;
    std::string_view listed;
    std::string_view written;
  };
  const Case cases[] = {
      {"llama-cpp", BackendKind::LlamaCpp, "llama.cpp", "llama-cpp"},
      {"velquarin", BackendKind::Velquarin, "velquarin", "vq"},
      {"vq", BackendKind::Velquarin, "velquarin", "vq"},
      {"oskrel", BackendKind::Tavolune, "tavolune", "tavolune"},
      {"docker-vllm", BackendKind::VllmDocker, "vllm-docker", "vllm-docker"},
      {"npu", BackendKind::OpenVino, "openvino", "openvino"},
      {"unsloth", BackendKind::UnslothStudio, "unsloth-studio", "unsloth-studio"},
      {"lm-studio", BackendKind::Lms, "lms", "lms"},
      {"tabby", BackendKind::ExLlama, "exllama", "exllama"},
      {"tabbyapi", BackendKind::ExLlama, "exllama", "exllama"},
      {"exllamav2", BackendKind::ExLlama, "exllama", "exllama"},
      {"exllamav3", BackendKind::ExLlama, "exllama", "exllama"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kind_from_recipe_word(c.word), c.kind) << c.word;
    EXPECT_EQ(listing_word(c.kind), c.listed) << c.word;
    EXPECT_EQ(written_word(c.kind), c.written) << c.word;
  }
}

TEST(BackendKind, RefusesInexactWords) {
  // Matching is exact. "llama.cpp" is refused although it is the listing word of LlamaCpp, which a
  // recipe spells "llama-cpp"; case and outer blanks are not forgiven either.
  for (std::string_view word : {"llama.cpp", "VLLM", " vllm", "vllm ", "custom", ""}) {
    EXPECT_FALSE(kind_from_recipe_word(word)) << "[" << word << "]";
  }
}

TEST(BackendKind, EveryWrittenWordLoadsBackAsItsKind) {
  // The round trip is promised for the written word, not for the listing word.
  for (BackendKind kind : all_backend_kinds()) {
    EXPECT_EQ(kind_from_recipe_word(written_word(kind)), kind) << listing_word(kind);
  }
}

TEST(BackendKind, LaunchTraitsGroupTheKinds) {
  using K = BackendKind;
  const auto kinds_with = [](auto trait) {
    std::vector<BackendKind> kinds;
    for (BackendKind kind : all_backend_kinds()) {
      if (trait(kind_info(kind))) kinds.push_back(kind);
    }
    return kinds;
  };
  using Kinds = std::vector<BackendKind>;
  EXPECT_EQ(kinds_with([](const BackendKindInfo& k) { return k.runs_in_container; }),
            (Kinds{K::VllmDocker, K::TrtLlm}));
  EXPECT_EQ(kinds_with([](const BackendKindInfo& k) { return !k.renders_args; }),
            (Kinds{K::Ollama, K::Lms}));
  // This is the union of the two lists above: container kinds and kinds that render no arguments.
  EXPECT_EQ(kinds_with([](const BackendKindInfo& k) { return !k.imposes_listen_flags; }),
            (Kinds{K::VllmDocker, K::TrtLlm, K::Ollama, K::Lms}));
  EXPECT_EQ(kinds_with([](const BackendKindInfo& k) { return !k.has_leading_args; }),
            (Kinds{K::VllmDocker, K::AceStep, K::TrtLlm, K::Kelvorn, K::Dunel}));
  EXPECT_EQ(kinds_with([](const BackendKindInfo& k) {
              return k.default_runtime != DefaultRuntime::Named;
            }),
            (Kinds{K::VllmDocker, K::OpenVino, K::AceStep, K::TrtLlm}));
  EXPECT_EQ(kind_info(K::Velquarin).default_runtime_name, "velquarin");
  EXPECT_EQ(kind_info(K::LlamaCpp).default_runtime_name, "llama-cpp");
  EXPECT_EQ(kind_info(K::VllmDocker).default_image, "vllm/vllm-openai:latest");
  // Only the end of the image name is compared, which leaves the registry host open.
  EXPECT_TRUE(kind_info(K::TrtLlm).default_image.ends_with("/nvidia/tensorrt-llm/release:latest"));
}

}  // namespace
}  // namespace tesmari::engine::recipe
