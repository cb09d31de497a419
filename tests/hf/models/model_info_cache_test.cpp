/*
 * Checks that model facts are found in a Hugging Face cache folder on disk and then held in memory
 * for later lookups. The fixture points HF_HOME at a temporary folder, and the tests write a
 * config.json below it or store facts directly, then read them back. The on-disk lookup, the batch
 * lookup and the direct store are all checked by repository, however the model text spells it.
 */
#include "hf/models/model_info_cache.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::hf::models {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::ScopedEnv;
using test_support::TempDir;

// The cache lives as long as the process, so every test names repositories of its own.
class LocalModelInfoTest : public ::testing::Test {
 protected:
  // Writes `config` as the config.json of repository "local/{name}" in the snapshot that
  // refs/main names.
  fs::path cache_config(std::string_view name, std::string_view config) const {
    // The hub cache names a repository folder models--{owner}--{name}. Its refs/main holds a
    // revision, and that revision names the folder under snapshots.
    const fs::path folder = fs::path("hub") / ("models--local--" + std::string(name));
    root_.write(folder / "refs/main", "rev1\n");
    return root_.write(folder / "snapshots/rev1/config.json", config);
  }

  // Members are built in this order and destroyed in reverse: root_ must exist before the other
  // two take paths from it, and it outlives them.
  TempDir root_;
  ScopedEnv hf_home_{"HF_HOME", root_.path().string()};
  ScopedCwd cwd_{root_.make_dir("work")};
};

TEST_F(LocalModelInfoTest, ReadsTheCachedConfigOnceAndKeepsIt) {
  const fs::path config = cache_config("first", R"({
    "pipeline_tag": "text-generation",
    "quantization_config": {"quant_method": "gptq", "bits": 4},
    "max_position_embeddings": 32768,
    "num_hidden_layers": 32, "num_key_value_heads": 8, "head_dim": 128,
    "vision_config": {}
  })");
  const auto info = local_model_info("hf.co/local/first:Q4");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "local/first");
  EXPECT_EQ(info->pipeline_tag, "text-generation");
  EXPECT_EQ(info->quant_method, "gptq");
  EXPECT_EQ(info->quant_bits, 4);
  EXPECT_EQ(info->context_length, 32768u);
  // 4 × 32 layers × 8 key-value heads × 128 per head = 131072.
  EXPECT_EQ(info->kv_cache_bytes_per_token, 131'072u);
  EXPECT_TRUE(info->vision);
  EXPECT_EQ(info->total_params, 0u);

  // With the file gone, an equal answer can only come from memory. The shorter spelling finds it,
  // so the prefix and the tag are not part of the key.
  fs::remove(config);
  EXPECT_EQ(local_model_info("local/first"), info);
}

TEST_F(LocalModelInfoTest, GivesNothingWithoutAReadableConfig) {
  const fs::path config = cache_config("broken", "{\"max_position_embeddings\": ");
  EXPECT_FALSE(local_model_info("local/broken"));
  EXPECT_FALSE(local_model_info("local/absent"));
  // A leading "./" marks a local path, so this is no repository even though the rest matches one.
  EXPECT_FALSE(local_model_info("./local/broken"));
  // A failure is not remembered: the repaired file is read at the next lookup.
  root_.write(config.lexically_relative(root_.path()), R"({"seq_length": 2048})");
  const auto repaired = local_model_info("local/broken");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->context_length, 2048u);
}

TEST_F(LocalModelInfoTest, CachedModelInfosKeysByTheTextsGiven) {
  cache_config("listed", R"({"seq_length": 1024})");
  const std::vector<std::string> models = {"local/listed", " local/listed ", "local/unlisted",
                                           "/models/x.gguf", "local/listed"};
  const auto infos = cached_model_infos(models);
  // The repeated text gives one entry, while the repository without a config and the file path
  // give none. Keys keep their spaces, but the id inside is trimmed.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos.at("local/listed").context_length, 1024u);
  EXPECT_EQ(infos.at(" local/listed ").id, "local/listed");
}

TEST_F(LocalModelInfoTest, CacheModelInfoStoresUnderTheRepository) {
  HfModelInfo info;
  info.id = "local/stored";
  info.total_params = 42;
  cache_model_info("hf.co/local/stored:tag", info);
  EXPECT_EQ(local_model_info("local/stored"), info);
  // A second store for the same repository replaces the first.
  info.total_params = 43;
  cache_model_info("local/stored", info);
  EXPECT_EQ(local_model_info("local/stored")->total_params, 43u);
}

}  // namespace
}  // namespace tesmari::hf::models
