#include "daemon/server/recipe_list_entry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/recipe/fingerprint.hpp"
#include "support/make_recipe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

namespace fs = std::filesystem;
using engine::recipe::BackendKind;
using engine::recipe::Recipe;
using test_support::make_recipe;

engine::process::GpuInfo gpu_of(std::uint64_t total_mb) {
  return engine::process::GpuInfo{.index = 0, .name = "GPU", .memory_total_mb = total_mb};
}

// Hub facts of a model with 7e9 BF16 parameters: 7e9 × 2 × 1.2 bytes ≈ 15.65 GB.
hf::models::HfModelInfo bf16_7b_facts() {
  hf::models::HfModelInfo facts;
  facts.id = "org/plain";
  facts.params_by_dtype = {{"BF16", 7'000'000'000}};
  facts.total_params = 7'000'000'000;
  return facts;
}

TEST(RecipeListEntry, FitComparesTheEstimateWithTheFirstGpusTotalMemory) {
  struct Case {
    std::uint64_t gpu_mb;
    const char* fit;
  };
  for (const Case& c : {Case{24576, "yes"}, Case{16384, "tight"}, Case{12288, "no"}}) {
    SCOPED_TRACE(c.gpu_mb);
    ListContext context;
    context.model_infos.emplace("org/plain", bf16_7b_facts());
    context.first_gpu = gpu_of(c.gpu_mb);
    context.gpu_total_gb = static_cast<double>(c.gpu_mb) / 1024.0;
    const RecipeListEntry entry = recipe_list_entry(make_recipe(BackendKind::Vllm), context);
    EXPECT_EQ(entry.dtype, "BF16");
    EXPECT_NEAR(*entry.vram_required_gb, 15.646, 0.001);
    EXPECT_EQ(entry.fit, c.fit);
    EXPECT_EQ(entry.gpu_total_gb, context.gpu_total_gb);
    EXPECT_EQ(entry.total_params, 7'000'000'000u);
  }

  ListContext without_gpu;
  without_gpu.model_infos.emplace("org/plain", bf16_7b_facts());
  const RecipeListEntry entry = recipe_list_entry(make_recipe(BackendKind::Vllm), without_gpu);
  EXPECT_TRUE(entry.vram_required_gb);
  EXPECT_EQ(entry.fit, std::nullopt);
  EXPECT_EQ(entry.gpu_total_gb, std::nullopt);
}

TEST(RecipeListEntry, HubFactsWithoutSizesGiveNoEstimateButTheirOtherFacts) {
  hf::models::HfModelInfo facts;
  facts.id = "org/plain";
  facts.context_length = 32768;
  facts.kv_cache_bytes_per_token = 131072;
  facts.tags = {"code", "tool-use"};
  ListContext context;
  context.model_infos.emplace("org/plain", facts);
  context.first_gpu = gpu_of(24576);

  const RecipeListEntry entry = recipe_list_entry(make_recipe(BackendKind::Vllm), context);
  EXPECT_EQ(entry.total_params, 0u);
  EXPECT_EQ(entry.vram_required_gb, std::nullopt);
  EXPECT_EQ(entry.dtype, std::nullopt);
  EXPECT_EQ(entry.fit, std::nullopt);
  EXPECT_EQ(entry.max_context_length, 32768u);
  EXPECT_EQ(entry.kv_cache_bytes_per_token, 131072u);
  EXPECT_TRUE(entry.cap_code);
  EXPECT_TRUE(entry.cap_tool_calling);
  EXPECT_FALSE(entry.cap_vision);
}

TEST(RecipeListEntry, LocalModelFilesAreEstimatedFromTheirSize) {
  const test_support::TempDir dir;
  const test_support::ScopedEnv home("HOME", dir.path().string());
  const fs::path model = dir.write("model.gguf", "");
  fs::resize_file(model, 4ull << 30);  // sparse: takes no room
  dir.make_dir("weights");

  struct Case {
    std::string model;
    std::optional<double> vram_gb;
  };
  const std::vector<Case> cases = {
      {model.string(), 4.8},
      {"~/model.gguf", 4.8},
      {(dir / "weights").string(), std::nullopt},  // a directory has no size to go by
      {(dir / "missing.gguf").string(), std::nullopt},
      {"org/no-facts", std::nullopt},  // a hub model without local facts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Recipe recipe = make_recipe(BackendKind::LlamaCpp);
    recipe.model = c.model;
    ListContext context;
    context.first_gpu = gpu_of(8192);
    const RecipeListEntry entry = recipe_list_entry(recipe, context);
    if (c.vram_gb) {
      EXPECT_NEAR(*entry.vram_required_gb, *c.vram_gb, 1e-9);
      EXPECT_EQ(entry.dtype, "gguf");
      EXPECT_EQ(entry.fit, "yes");
    } else {
      EXPECT_EQ(entry.vram_required_gb, std::nullopt);
      EXPECT_EQ(entry.dtype, std::nullopt);
      EXPECT_EQ(entry.fit, std::nullopt);
    }
    EXPECT_EQ(entry.total_params, std::nullopt);
  }
}

TEST(RecipeListEntry, TheRuntimeContextBoundsTheConfiguredContexts) {
  struct Case {
    const char* label;
    BackendKind kind;
    std::vector<test_support::RecipeArg> args;
    std::map<std::string, std::int64_t> runtime_contexts;
    std::optional<std::int64_t> context_length;
    std::optional<std::int64_t> context_per_slot;
    std::optional<std::int64_t> runtime_context;
    bool clamped;
  };
  const std::vector<Case> cases = {
      {"smaller allocation found by name",
       BackendKind::Vllm,
       {{"max-model-len", 131072}},
       {{"plain", 32768}},
       32768,
       32768,
       32768,
       true},
      {"allocation as configured",
       BackendKind::Vllm,
       {{"max-model-len", 131072}},
       {{"plain", 131072}},
       131072,
       131072,
       131072,
       false},
      {"found by model",
       BackendKind::Vllm,
       {{"max-model-len", 131072}},
       {{"org/plain", 32768}, {"other", 1024}},
       32768,
       32768,
       32768,
       true},
      {"name before model",
       BackendKind::Vllm,
       {{"max-model-len", 131072}},
       {{"plain", 65536}, {"org/plain", 32768}},
       65536,
       65536,
       65536,
       true},
      {"per slot bounded",
       BackendKind::LlamaCpp,
       {{"ctx-size", 131072}, {"parallel", 2}},
       {{"plain", 32768}},
       32768,
       32768,
       32768,
       true},
      {"per slot below the allocation",
       BackendKind::LlamaCpp,
       {{"ctx-size", 65536}, {"parallel", 2}},
       {{"plain", 49152}},
       49152,
       32768,
       49152,
       true},
      {"not loaded",
       BackendKind::LlamaCpp,
       {{"ctx-size", 65536}, {"parallel", 2}},
       {},
       65536,
       32768,
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ListContext context;
    context.runtime_contexts = c.runtime_contexts;
    const RecipeListEntry entry = recipe_list_entry(make_recipe(c.kind, c.args), context);
    EXPECT_EQ(entry.context_length, c.context_length);
    EXPECT_EQ(entry.context_per_slot, c.context_per_slot);
    EXPECT_EQ(entry.runtime_context, c.runtime_context);
    EXPECT_EQ(entry.context_clamped, c.clamped);
  }
}

TEST(RecipeListEntry, BackEndSettingsCountOnlyInTheirOwnTypes) {
  struct Case {
    std::vector<test_support::RecipeArg> args;
    std::optional<double> gpu_memory_utilization;
    std::optional<std::int64_t> n_gpu_layers;
    std::optional<double> cpu_offload_gb;
  };
  const std::vector<Case> cases = {
      {{{"n-gpu-layers", "all"}, {"ngl", 99}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"ngl", 99}}, std::nullopt, 99, std::nullopt},
      {{{"n-gpu-layers", -1}, {"ngl", 99}}, std::nullopt, -1, std::nullopt},
      {{{"gpu-memory-utilization", 1}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"gpu-memory-utilization", 0.9}}, 0.9, std::nullopt, std::nullopt},
      {{{"cpu-offload-gb", 4}}, std::nullopt, std::nullopt, 4.0},
      {{{"cpu-offload-gb", 2.5}}, std::nullopt, std::nullopt, 2.5},
      {{{"cpu-offload-gb", "4"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const RecipeListEntry entry =
        recipe_list_entry(make_recipe(BackendKind::LlamaCpp, c.args), ListContext{});
    EXPECT_EQ(entry.gpu_memory_utilization, c.gpu_memory_utilization);
    EXPECT_EQ(entry.n_gpu_layers, c.n_gpu_layers);
    EXPECT_EQ(entry.cpu_offload_gb, c.cpu_offload_gb);
  }
}

TEST(RecipeListEntry, CapabilityFlagsFromArgumentsKindAndRecipe) {
  struct Case {
    const char* label;
    BackendKind kind;
    std::vector<test_support::RecipeArg> args;
    std::vector<std::string> caps;
    bool vision, video, reasoning, tool_calling;
  };
  const std::vector<Case> cases = {
      {"nothing", BackendKind::Vllm, {}, {}, false, false, false, false},
      {"tool-call-parser of any value",
       BackendKind::Vllm,
       {{"tool-call-parser", false}},
       {},
       false,
       false,
       false,
       true},
      {"auto tool choice",
       BackendKind::Vllm,
       {{"enable-auto-tool-choice", true}},
       {},
       false,
       false,
       false,
       true},
      {"mmproj", BackendKind::Vllm, {{"mmproj", "m.gguf"}}, {}, true, false, false, false},
      {"mlx-vlm", BackendKind::MlxVlm, {}, {}, true, false, false, false},
      {"video capability", BackendKind::Vllm, {}, {"video"}, true, true, false, false},
      {"reasoning parser",
       BackendKind::Vllm,
       {{"reasoning-parser", "qwen3"}},
       {},
       false,
       false,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recipe recipe = make_recipe(c.kind, c.args);
    recipe.caps = c.caps;
    const RecipeListEntry entry = recipe_list_entry(recipe, ListContext{});
    EXPECT_EQ(entry.cap_vision, c.vision);
    EXPECT_EQ(entry.cap_video, c.video);
    EXPECT_EQ(entry.cap_reasoning, c.reasoning);
    EXPECT_EQ(entry.cap_tool_calling, c.tool_calling);
    EXPECT_FALSE(entry.cap_code);
  }
}

TEST(RecipeListEntry, CopiesTheRecipeFileFactsCachedVramAndDocumentationLinks) {
  const test_support::TempDir dir;
  Recipe recipe = make_recipe(BackendKind::LlamaCpp);
  recipe.path = dir.write("plain.toml", "backend = \"llama-cpp\"\nmodel = \"org/plain\"\n");
  recipe.overrides_system = true;
  const std::chrono::system_clock::time_point modified =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::milliseconds(1234);
  fs::last_write_time(recipe.path, std::chrono::file_clock::from_sys(modified));

  ListContext context;
  context.vram_cache.entries.emplace(engine::recipe::recipe_fingerprint(recipe),
                                     VramCacheEntry{"plain", 17000, 1});
  context.doc_link_map.emplace("org/plain",
                               hf::doc_links::DocLinks{std::nullopt, "https://u/plain"});
  context.system_ram_gb = 62.5;
  RecipeListEntry entry = recipe_list_entry(recipe, context);
  EXPECT_EQ(entry.name, "plain");
  EXPECT_EQ(entry.backend, "llama.cpp");
  EXPECT_EQ(entry.model_id, "org/plain");
  EXPECT_EQ(entry.path, recipe.path.string());
  EXPECT_EQ(
      entry.added_at_unix_ms,
      std::chrono::duration_cast<std::chrono::milliseconds>(modified.time_since_epoch()).count());
  EXPECT_TRUE(entry.overrides_system);
  EXPECT_EQ(entry.vram_cached_mb, 17000u);
  EXPECT_EQ(entry.vllm_doc_url, std::nullopt);
  EXPECT_EQ(entry.unsloth_doc_url, "https://u/plain");
  EXPECT_EQ(entry.system_ram_gb, 62.5);

  // Editing the file changes its fingerprint: the measured figure no longer applies.
  dir.write("plain.toml", "backend = \"llama-cpp\"\nmodel = \"org/plain\"\n# edited\n");
  const std::chrono::system_clock::time_point before_1970 =
      std::chrono::sys_days{std::chrono::year{1960} / 1 / 1};
  fs::last_write_time(recipe.path, std::chrono::file_clock::from_sys(before_1970));
  entry = recipe_list_entry(recipe, context);
  EXPECT_EQ(entry.vram_cached_mb, std::nullopt);
  EXPECT_EQ(entry.added_at_unix_ms, std::nullopt);

  recipe.path = dir / "gone.toml";
  EXPECT_EQ(recipe_list_entry(recipe, context).added_at_unix_ms, std::nullopt);
}

}  // namespace
}  // namespace tesmari::daemon::server
