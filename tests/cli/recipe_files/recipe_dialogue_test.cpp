#include "cli/recipe_files/recipe_dialogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/recording_console.hpp"

namespace tesmari::cli::recipe_files {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::TomlValue;
using test_support::RecordingConsole;

using Args = std::vector<std::pair<std::string, TomlValue>>;

Args args_of(const engine::recipe::Recipe& recipe) {
  return Args(recipe.args.begin(), recipe.args.end());
}

TEST(RecipeDialogue, VllmAsksItsFourQuestionsAndKeepsTheirOrder) {
  RecordingConsole console(
      {"\n", "org/model\n", "  rt  \n", "32768\n", "0.9\n", "Yes\n", "\n", "n\n"});
  const auto recipe = ask_recipe(console);
  ASSERT_TRUE(recipe.has_value()) << recipe.error();
  EXPECT_EQ(recipe->backend, BackendKind::Vllm);
  EXPECT_EQ(recipe->model, "org/model");
  EXPECT_EQ(recipe->runtime, "rt");
  EXPECT_EQ(args_of(*recipe), (Args{{"max-model-len", std::int64_t{32768}},
                                    {"gpu-memory-utilization", 0.9},
                                    {"enable-auto-tool-choice", true},
                                    {"tool-call-parser", std::string("hermes")}}));
  EXPECT_EQ(console.out(),
            "Backend (vllm/vllm-docker/llama-cpp/openvino/acestep/trtllm/sglang/unsloth-studio/"
            "mlx-vlm/vq/ollama/lms/tavolune/exllama/kelvorn/dunel) [vllm]: "
            "HuggingFace model ID (e.g. Qwen/Qwen3-Coder): "
            "Runtime name (blank = default vllm): "
            "Max model length [65536]: GPU memory utilization [0.85]: "
            "Enable tool calling? (y/N): Tool call parser [hermes]: Trust remote code? (y/N): ");
}

TEST(RecipeDialogue, ContainerKindsAskForAnImageThatBlankLeavesUnset) {
  RecordingConsole docker({"vllm-docker\n", "org/m\n", "\n", "my/image:2\n"});
  const auto with_image = ask_recipe(docker);
  ASSERT_TRUE(with_image.has_value()) << with_image.error();
  EXPECT_EQ(with_image->image, "my/image:2");
  EXPECT_EQ(with_image->runtime, std::nullopt);
  EXPECT_TRUE(
      docker.out().ends_with("Docker image [vllm/vllm-openai:latest]: "
                             "Max model length [65536]: GPU memory utilization [0.85]: "
                             "Enable tool calling? (y/N): Trust remote code? (y/N): "));

  RecordingConsole trtllm({"trtllm\n", "nvidia/m\n", "\n", "\n"});
  const auto without_image = ask_recipe(trtllm);
  ASSERT_TRUE(without_image.has_value()) << without_image.error();
  EXPECT_EQ(without_image->image, std::nullopt);
  EXPECT_TRUE(args_of(*without_image).empty());
  EXPECT_TRUE(
      trtllm.out().ends_with("Runtime name (blank = docker): Docker image "
                             "[nvcr.io/nvidia/tensorrt-llm/release:latest]: "));
}

TEST(RecipeDialogue, FixedArgumentsComeInTheirOrderWithoutQuestions) {
  const struct {
    std::vector<std::string> input;
    Args args;
  } cases[] = {
      {{"unsloth-studio\n", "m\n", "\n"},
       {{"api-key-name", std::string("tesmari")}, {"enable-tools", true}}},
      {{"sglang\n", "m\n", "\n"}, {{"trust-remote-code", true}}},
      {{"acestep\n", "m\n", "acestep-local\n"}, {{"no-init", true}}},
      {{"kelvorn\n", "m\n", "\n", "~/k.json\n"}, {{"config", std::string("~/k.json")}}},
      {{"ollama\n", "m\n", "\n"}, {}},
  };
  for (const auto& c : cases) {
    RecordingConsole console(c.input);
    const auto recipe = ask_recipe(console);
    ASSERT_TRUE(recipe.has_value()) << c.input[0] << recipe.error();
    EXPECT_EQ(args_of(*recipe), c.args) << c.input[0];
  }
}

TEST(RecipeDialogue, RequiredAnswersLeftBlankFail) {
  const struct {
    std::vector<std::string> input;
    std::string error;
  } cases[] = {
      {{}, "Error: model is required\n"},
      {{"ollama\n", "  \n"}, "Error: model is required\n"},
      {{"acestep\n", "m\n", "\n"}, "Error: runtime is required for acestep recipes\n"},
      {{"kelvorn\n", "m\n", "\n"}, "Error: config path is required for kelvorn recipes\n"},
      {{"dunel\n", "m\n", "\n", "\n"}, "Error: config path is required for dunel recipes\n"},
      {{"ollama\n", "m\xff\n"}, "Error: the answer is not valid UTF-8 text\n"},
  };
  for (const auto& c : cases) {
    RecordingConsole console(c.input);
    const auto recipe = ask_recipe(console);
    ASSERT_FALSE(recipe.has_value());
    EXPECT_EQ(recipe.error(), c.error);
  }
}

}  // namespace
}  // namespace tesmari::cli::recipe_files
