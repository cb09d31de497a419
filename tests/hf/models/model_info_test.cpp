/*
 * Checks how model facts are drawn from JSON: parse_hub_model reads a Hub answer, and
 * apply_config_json adds what a config.json tells to facts that may already be partly filled.
 * Members of an unexpected JSON type count as missing instead of causing an error. Several facts
 * have fallbacks, so the cases also fix which source wins.
 */
#include "hf/models/model_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tesmari::hf::models {
namespace {

using nlohmann::json;

// Takes the facts by value and returns the changed copy, so a test can begin with known facts and
// see which of them the config replaces.
HfModelInfo from_config(std::string_view config_text, HfModelInfo info = {}) {
  apply_config_json(info, json::parse(config_text));
  return info;
}

TEST(ParseHubModel, ReadsTheListedMembers) {
  const json answer = json::parse(R"({
    "id": "ignored/id",
    "safetensors": {"total": 8030261248,
                    "parameters": {"BF16": 100, "F32": "many", "I8": 4.0, "U8": 3}},
    "pipeline_tag": "image-text-to-text",
    "library_name": "transformers",
    "usedStorage": 16060522496,
    "tags": ["vision", 5, "conversational", null],
    "config": {"quantization_config": {"quant_method": "awq", "bits": 260},
               "max_position_embeddings": 4096.0, "max_sequence_length": 8192,
               "seq_length": 2048}
  })");
  const HfModelInfo info = parse_hub_model("org/name", answer);
  // The id comes from the argument, not from the answer's own "id".
  EXPECT_EQ(info.id, "org/name");
  EXPECT_EQ(info.total_params, 8030261248u);
  // Only integer counts are kept: the text "many" and the float 4.0 drop out without spoiling
  // their neighbours. Tags are filtered likewise, keeping just the strings.
  EXPECT_EQ(info.params_by_dtype, (std::map<std::string, std::uint64_t>{{"BF16", 100}, {"U8", 3}}));
  EXPECT_EQ(info.pipeline_tag, "image-text-to-text");
  EXPECT_EQ(info.library_name, "transformers");
  EXPECT_EQ(info.storage_size, 16060522496u);
  EXPECT_EQ(info.tags, (std::vector<std::string>{"vision", "conversational"}));
  EXPECT_EQ(info.quant_method, "awq");
  EXPECT_EQ(info.quant_bits, 4);  // the low 8 bits of 260
  // 4096.0 is a float and does not count, so the choice falls on 8192 rather than 2048.
  EXPECT_EQ(info.context_length, 8192u);
  EXPECT_EQ(info.kv_cache_bytes_per_token, std::nullopt);
  EXPECT_FALSE(info.vision);
}

TEST(ParseHubModel, LeavesMissingFactsMissing) {
  // Covers an empty object, answers that are not objects, members of the wrong type, and a float
  // bit count. Each must leave everything but the id at its default.
  for (const char* text : {"{}", "[]", "null", R"({"safetensors": [], "config": 5, "tags": "x"})",
                           R"({"config": {"quantization_config": {"bits": 4.0}}})"}) {
    SCOPED_TRACE(text);
    const HfModelInfo info = parse_hub_model("org/name", json::parse(text));
    HfModelInfo empty;
    empty.id = "org/name";
    EXPECT_EQ(info, empty);
  }
}

TEST(ApplyConfigJson, ComputesTheKvCachePerToken) {
  // The result is 4 × layers × key-value heads × head size. Without num_key_value_heads the
  // attention heads stand in, and without head_dim the size is hidden_size / num_attention_heads:
  // 4096 / 32 = 128, so 4 × 32 × 32 × 128 = 524288. The division drops the remainder, as in 10 / 4
  // = 2. A float such as 8.0 counts as missing, so 32 attention heads are used. Zero attention
  // heads, or a missing factor with no fallback, gives no value.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"num_hidden_layers": 32, "num_key_value_heads": 8, "head_dim": 128})", 131'072},
      {R"({"num_hidden_layers": 32, "hidden_size": 4096, "num_attention_heads": 32})", 524'288},
      {R"({"num_hidden_layers": 32, "num_key_value_heads": 8, "hidden_size": 4096,
           "num_attention_heads": 32})",
       131'072},
      {R"({"num_hidden_layers": 2, "num_key_value_heads": 3, "hidden_size": 10,
           "num_attention_heads": 4})",
       4 * 2 * 3 * 2},
      {R"({"num_hidden_layers": 32, "num_key_value_heads": 8.0, "num_attention_heads": 32,
           "head_dim": 128})",
       524'288},
      {R"({"num_hidden_layers": 32, "num_attention_heads": 0, "hidden_size": 4096})", std::nullopt},
      {R"({"num_hidden_layers": 32, "num_key_value_heads": 8, "hidden_size": 4096})", std::nullopt},
      {R"({"num_key_value_heads": 8, "head_dim": 128})", std::nullopt},
      // 4 × 2^62 × 1 × 1 wraps round to 0.
      {R"({"num_hidden_layers": 4611686018427387904, "num_key_value_heads": 1, "head_dim": 1})", 0},
  };
  for (const auto& [config, bytes] : cases) {
    SCOPED_TRACE(config);
    EXPECT_EQ(from_config(config).kv_cache_bytes_per_token, bytes);
  }
  HfModelInfo known;
  // A config that yields no figure must leave an earlier one in place.
  known.kv_cache_bytes_per_token = 7;
  EXPECT_EQ(from_config(R"({"num_attention_heads": 0})", known).kv_cache_bytes_per_token, 7u);
}

TEST(ApplyConfigJson, FillsContextAndBitsOnlyWhenMissing) {
  HfModelInfo info = from_config(R"({"max_position_embeddings": -1, "seq_length": 2048,
      "quantization_config": {"config_groups": {
          "group_1": {"weights": {"num_bits": 8}},
          "group_0": {"weights": {"num_bits": "4"}},
          "group_2": {"weights": {"num_bits": 4}}}}})");
  // -1 is no valid length, so the search goes on to seq_length.
  EXPECT_EQ(info.context_length, 2048u);
  EXPECT_EQ(info.quant_bits, 8);  // group_0 has no number; group_1 comes next by key

  // Facts that are already known win over the config, even where the config has valid values.
  info.context_length = 100;
  info.quant_bits = 3;
  info =
      from_config(R"({"max_position_embeddings": 4096, "quantization_config": {"bits": 4}})", info);
  EXPECT_EQ(info.context_length, 100u);
  EXPECT_EQ(info.quant_bits, 3);

  // A direct "bits" comes before the groups, so 4 wins over 8.
  EXPECT_EQ(from_config(R"({"quantization_config": {"bits": 4, "config_groups":
                              {"g": {"weights": {"num_bits": 8}}}}})")
                .quant_bits,
            4);
  EXPECT_EQ(from_config(R"({"quantization_config": {"config_groups": {}}})").quant_bits,
            std::nullopt);
}

TEST(ApplyConfigJson, DecidesVision) {
  // The presence of the key is enough; its value may be null.
  EXPECT_TRUE(from_config(R"({"vision_config": null})").vision);
  EXPECT_TRUE(from_config(R"({"image_token_id": 5})").vision);
  EXPECT_TRUE(from_config(R"({"vision_start_token_id": 5})").vision);
  // Only a boolean true rules vision out. The number 1 is not a boolean, so vision_config decides
  // in the next case.
  EXPECT_FALSE(from_config(R"({"language_model_only": true, "vision_config": {}})").vision);
  EXPECT_TRUE(from_config(R"({"language_model_only": 1, "vision_config": {}})").vision);
  HfModelInfo seen;
  // Unlike context and bits, vision is decided afresh by each config, so an earlier true does not
  // survive.
  seen.vision = true;
  EXPECT_FALSE(from_config(R"({"text_config": {}})", seen).vision);
}

}  // namespace
}  // namespace tesmari::hf::models
