/*
 * Checks the text shown for recipes and GPUs in the list: device, parallel slots, context size,
 * thinking, model name and the GPU line. Recipes are made in memory and adjusted by with_env and
 * named. Several cases set two options at once, because the order in which the rules are tried
 * matters as much as the rules. Colour codes are part of the expected text where a piece is dimmed
 * or bold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/list/device_column.hpp"
#include "cli/list/model_display_name.hpp"
#include "cli/list/recipe_cells.hpp"
#include "cli/list/short_gpu_name.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::cli::list {
namespace {

using engine::process::GpuInfo;
using engine::recipe::BackendKind;
using engine::recipe::Recipe;
using test_support::make_recipe;
using test_support::RecipeArg;

GpuInfo gpu(std::uint32_t index, std::string name, std::uint64_t total_mb = 24576,
            std::uint64_t free_mb = 24576) {
  return GpuInfo{.index = index, .name = std::move(name), .memory_total_mb = total_mb,
                 .memory_free_mb = free_mb};
}

// The recipe is taken by value and returned, so a recipe shared between cases, such as vllm below,
// stays unchanged.
Recipe with_env(Recipe recipe, std::string key, std::string value) {
  recipe.env.insert_or_assign(std::move(key), std::move(value));
  return recipe;
}

Recipe named(Recipe recipe, std::string name, std::string model) {
  recipe.name = std::move(name);
  recipe.model = std::move(model);
  return recipe;
}

// The two names differ so that the expected text shows which GPU a rule picked.
const std::vector<GpuInfo> kTwoGpus = {gpu(0, "NVIDIA GeForce RTX 3090"),
                                       gpu(1, "NVIDIA GeForce RTX 4090")};

struct DeviceCase {
  const char* label;
  Recipe recipe;
  std::vector<GpuInfo> gpus;
  std::string expected;
};

TEST(DeviceColumn, FirstRuleThatAppliesDecides) {
  const Recipe vllm = make_recipe(BackendKind::Vllm);
  const Recipe llama = make_recipe(BackendKind::LlamaCpp);
  // The cases follow the order of the rules. A second spelling such as ngl or tp is read when the
  // first is not an integer; an integer in the first hides it, so tensor-parallel-size 1 with tp 4
  // does not give "4x GPU". CUDA_VISIBLE_DEVICES gives a count for several numbers and a name for
  // one, or "GPU 1" if that index is not listed. 4294967296 is one above the 32-bit range, so the
  // value is passed over and, with no GPUs, the result is "CPU".
  const std::vector<DeviceCase> cases = {
      {"device CPU in capitals", make_recipe(BackendKind::Vllm, {{"device", std::string("CPU")}}),
       kTwoGpus, "CPU"},
      {"device cpu0 is no match", make_recipe(BackendKind::Vllm, {{"device", std::string("cpu0")}}),
       kTwoGpus, "RTX 3090"},
      {"no gpu layers", make_recipe(BackendKind::LlamaCpp, {{"n-gpu-layers", std::int64_t{0}}}),
       kTwoGpus, "CPU"},
      {"ngl 0 when n-gpu-layers is text",
       make_recipe(BackendKind::LlamaCpp,
                   {{"n-gpu-layers", std::string("99")}, {"ngl", std::int64_t{0}}}),
       kTwoGpus, "CPU"},
      {"ngl ignored beside an integer n-gpu-layers",
       make_recipe(BackendKind::LlamaCpp, {{"n-gpu-layers", std::int64_t{99}}, {"ngl", std::int64_t{0}}}),
       kTwoGpus, "RTX 3090"},
      {"openvino without device", make_recipe(BackendKind::OpenVino), kTwoGpus, "NPU"},
      {"openvino on GPU", with_env(make_recipe(BackendKind::OpenVino), "OPENVINO_DEVICE", "GpU"),
       {}, "iGPU"},
      {"openvino on CPU", with_env(make_recipe(BackendKind::OpenVino), "OPENVINO_DEVICE", "CPU"),
       {}, "NPU"},
      {"npu in the model", named(vllm, "x", "org/Model-NPU"), kTwoGpus, "NPU"},
      {"tensor parallel 2", make_recipe(BackendKind::Vllm, {{"tensor-parallel-size", std::int64_t{2}}}),
       kTwoGpus, "2x GPU"},
      {"tensor parallel 1 falls through",
       make_recipe(BackendKind::Vllm, {{"tensor-parallel-size", std::int64_t{1}}, {"tp", std::int64_t{4}}}),
       kTwoGpus, "RTX 3090"},
      {"tp when tensor-parallel-size is text",
       make_recipe(BackendKind::SgLang, {{"tensor-parallel-size", std::string("2")}, {"tp", std::int64_t{4}}}),
       {}, "4x GPU"},
      {"two visible devices", with_env(vllm, "CUDA_VISIBLE_DEVICES", "0, 1"), {}, "2x GPU"},
      {"one visible device", with_env(vllm, "CUDA_VISIBLE_DEVICES", " 1 "), kTwoGpus, "RTX 4090"},
      {"a visible device that is not listed", with_env(vllm, "CUDA_VISIBLE_DEVICES", "+1"), {},
       "GPU 1"},
      {"commas only fall through", with_env(vllm, "CUDA_VISIBLE_DEVICES", ",,"), kTwoGpus,
       "RTX 3090"},
      {"a letter falls through", with_env(vllm, "CUDA_VISIBLE_DEVICES", "a"), {}, "CPU"},
      {"above 32 bits falls through", with_env(vllm, "CUDA_VISIBLE_DEVICES", "4294967296"), {},
       "CPU"},
      {"main gpu", make_recipe(BackendKind::LlamaCpp, {{"main-gpu", std::int64_t{1}}}), kTwoGpus,
       "RTX 4090"},
      {"main gpu that is not listed",
       make_recipe(BackendKind::LlamaCpp, {{"main-gpu", std::int64_t{7}}}), kTwoGpus, "RTX 3090"},
      {"gpu named in the recipe", named(llama, "qwen-rtx4090", "org/m"), kTwoGpus, "RTX 4090"},
      {"first gpu", llama, kTwoGpus, "RTX 3090"},
      {"no gpu", llama, {}, "CPU"},
      {"no gpu on mlx", make_recipe(BackendKind::MlxVlm), {}, "Metal"},
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(device_column(c.recipe, c.gpus), c.expected) << c.label;
  }
}

// OpenVino and AceStep show a dash with no number, even if parallel is set. Otherwise an argument
// counts when it is an integer: the text "8" is passed over and max-num-seqs gives 16. Negative
// numbers are shown as they are, and 1 is the answer when nothing is set.
TEST(ParallelColumn, ArgumentsThenSlotsThenOne) {
  EXPECT_EQ(parallel_column(make_recipe(BackendKind::OpenVino, {{"parallel", std::int64_t{4}}})),
            (ParallelCell{"-", std::nullopt}));
  EXPECT_EQ(parallel_column(make_recipe(BackendKind::AceStep)), (ParallelCell{"-", std::nullopt}));
  EXPECT_EQ(parallel_column(make_recipe(BackendKind::Vllm, {{"parallel", std::string("8")},
                                                            {"max-num-seqs", std::int64_t{16}}})),
            (ParallelCell{"16", 16}));
  EXPECT_EQ(parallel_column(make_recipe(BackendKind::Vllm, {{"num-parallel", std::int64_t{-2}}})),
            (ParallelCell{"-2", -2}));
  EXPECT_EQ(parallel_column(with_env(make_recipe(BackendKind::Ollama), "OLLAMA_NUM_PARALLEL", "3")),
            (ParallelCell{"3", 3}));
  EXPECT_EQ(parallel_column(make_recipe(BackendKind::Vllm)), (ParallelCell{"1", 1}));
}

TEST(ContextColumn, KibibytesRoundedHalfToEven) {
  // Zero and negative sizes show a dash, and sizes below 1024 are printed in full. Halves go to
  // the even neighbour: 1536 is 1.5 and gives 2K, 2560 is 2.5 and also gives 2K, 3584 is 3.5 and
  // gives 4K.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "-"},       {-5, "-"},      {1023, "1023"}, {1024, "1K"},          {1536, "2K"},
      {2560, "2K"},   {3584, "4K"},   {40000, "39K"}, {1048576, "1024K"},
  };
  for (const auto& [context, expected] : cases) {
    const Recipe recipe = make_recipe(BackendKind::Vllm, {{"max-model-len", context}});
    EXPECT_EQ(context_column(recipe), expected) << context;
  }
  EXPECT_EQ(context_column(make_recipe(BackendKind::Vllm)), "-");
  // Per slot before the whole context: 8192 over 2 slots.
  EXPECT_EQ(context_column(make_recipe(BackendKind::LlamaCpp, {{"ctx-size", std::int64_t{8192}},
                                                               {"parallel", std::int64_t{2}}})),
            "4K");
}

TEST(ThinkingEnabled, ReasoningUnlessTheTemplateSwitchesItOff) {
  // Each recipe from this helper has a reasoning parser, so the template arguments are the one
  // thing that varies between the checks that use it.
  const auto reasoning = [](std::vector<RecipeArg> more) {
    more.insert(more.begin(), {"reasoning-parser", std::string("qwen3")});
    return make_recipe(BackendKind::Vllm, more);
  };
  EXPECT_TRUE(thinking_enabled(reasoning({})));
  EXPECT_FALSE(thinking_enabled(make_recipe(BackendKind::Vllm)));
  EXPECT_TRUE(thinking_enabled(
      reasoning({{"chat-template-kwargs", std::string(R"({"enable_thinking":true})")}})));
  EXPECT_FALSE(thinking_enabled(
      reasoning({{"default-chat-template-kwargs", std::string(R"({"enable_thinking": false})")}})));
}

TEST(ModelDisplayName, DimsShardsExtensionsAndOwners) {
  // An owner is dimmed when there is exactly one slash and no file ending or shard suffix;
  // "org/sub/model" stays plain. Paths that begin with ".", "/" or "~" are cut to their last part,
  // with either kind of slash. The shard number is dimmed together with the extension, but
  // "-v2-of-3" is no shard number, so there just ".gguf" is dimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Qwen/Qwen3-8B", "\x1b[2mQwen/\x1b[0mQwen3-8B"},
      {"Qwen/Qwen3-8B/", "\x1b[2mQwen/\x1b[0mQwen3-8B"},
      {"./models/x-00001-of-00003.gguf", "x\x1b[2m-00001-of-00003.gguf\x1b[0m"},
      {"/m/x.00002-OF-00003.bin", "x\x1b[2m.00002-OF-00003.bin\x1b[0m"},
      {"x-v2-of-3.gguf", "x-v2-of-3\x1b[2m.gguf\x1b[0m"},
      {"model.GGUF", "model\x1b[2m.GGUF\x1b[0m"},
      {"~\\w\\m.onnx", "m\x1b[2m.onnx\x1b[0m"},
      {"org/sub/model", "org/sub/model"},
      {"org/model.safetensors", "org/model\x1b[2m.safetensors\x1b[0m"},
      {"org/x-00001-of-00002", "org/x\x1b[2m-00001-of-00002\x1b[0m"},
      {"plain", "plain"},
  };
  for (const auto& [model, expected] : cases) EXPECT_EQ(model_display_name(model), expected) << model;
}

TEST(ShortGpuName, StripsTheMakerAndSuffix) {
  EXPECT_EQ(short_gpu_name(" NVIDIA GeForce RTX 4070 SUPER "), "RTX 4070 Super");
  EXPECT_EQ(short_gpu_name("NVIDIA RTX A6000"), "RTX A6000");
  // Without the maker the name is just "GPU", which has to stay, or the result would be empty.
  EXPECT_EQ(short_gpu_name("NVIDIA GeForce GPU"), "GPU");
  EXPECT_EQ(short_gpu_name("NVIDIA H100 80GB HBM3 GPU"), "H100 80GB HBM3");
}

// Indexes in brackets and the plural heading appear with several GPUs. Rounding again goes to the
// even neighbour: 12800 MiB is 12.5 and gives 12, 13824 is 13.5 and gives 14, and 1 MiB gives 0.
// With no GPUs the whole line is empty, heading included.
TEST(GpuLine, OneOrManyGpusWithGigabytesHalfToEven) {
  EXPECT_EQ(gpu_line({}), "");
  EXPECT_EQ(gpu_line({gpu(0, "NVIDIA GeForce RTX 4090", 24564, 23000)}),
            "\n\x1b[1mGPU:\x1b[0m RTX 4090 (24 GB total, 22 GB free)\n");
  EXPECT_EQ(gpu_line({gpu(0, "A", 12800, 13824), gpu(1, "B", 2560, 0), gpu(2, "C", 1, 0)}),
            "\n\x1b[1mGPUs:\x1b[0m [0] A (12 GB total, 14 GB free) · "
            "[1] B (2 GB total, 0 GB free) · [2] C (0 GB total, 0 GB free)\n");
}

}  // namespace
}  // namespace tesmari::cli::list
