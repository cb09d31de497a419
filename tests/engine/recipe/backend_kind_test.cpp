#include "engine/recipe/backend_kind.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(BackendKind, RecipeWordsMapToKindsAndWriteBack) {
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
  for (std::string_view word : {"llama.cpp", "VLLM", " vllm", "vllm ", "custom", ""}) {
    EXPECT_FALSE(kind_from_recipe_word(word)) << "[" << word << "]";
  }
}

TEST(BackendKind, EveryWrittenWordLoadsBackAsItsKind) {
  for (BackendKind kind : all_backend_kinds()) {
    EXPECT_EQ(kind_from_recipe_word(written_word(kind)), kind) << listing_word(kind);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
