#pragma once
// Facts about one model of the model hub, collected from the hub's model-information
// answer and from the model's "config.json". Every fact may be missing in the sources.
//
// JSON numbers count only as integers from 0 to 2^64-1 (4096.0, negative numbers,
// strings and null do not), and a lookup on anything that is not an object finds nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::hf::models {

struct HfModelInfo {
  std::optional<std::uint64_t> storage_size;    // bytes the repository occupies on the hub
  std::optional<std::uint64_t> context_length;  // tokens
  // KV cache for one token with 16-bit keys and values.
  std::optional<std::uint64_t> kv_cache_bytes_per_token;
  std::string id;                           // the repository id the facts were collected for
  std::vector<std::string> tags;            // the hub's order
  std::optional<std::string> pipeline_tag;  // the hub's task name, e.g. "image-text-to-text"
  std::optional<std::string> library_name;
  std::optional<std::string> quant_method;  // as the model's configuration writes it
  // Parameter count per tensor data type, in ascending name order (so that sums and ties
  // come out the same on every run).
  std::map<std::string, std::uint64_t> params_by_dtype;
  std::uint64_t total_params = 0;  // 0: unknown
  std::optional<std::uint8_t> quant_bits;
  bool vision = false;  // the configuration declares a vision part

  friend bool operator==(const HfModelInfo&, const HfModelInfo&) = default;
};

// The facts of the hub's model-information answer for repository `id`: parameter counts
// ("safetensors" "total" and "parameters"), "pipeline_tag", "library_name",
// "usedStorage", the string "tags", and from "config" the quantisation method and bits
// and the context ("max_position_embeddings", else "max_sequence_length", else
// "seq_length"). Always answers; absent members leave their fields missing.
HfModelInfo parse_hub_model(std::string id, const nlohmann::json& answer);

// Completes `info` from a model's "config.json": the context and the quantisation bits
// when still missing, the KV-cache bytes per token (4 × layers × KV heads × head size,
// wrapping on overflow) when the layout is known, and `vision` ("language_model_only"
// true clears it; otherwise one of "vision_config", "image_token_id",
// "vision_start_token_id" being present sets it).
void apply_config_json(HfModelInfo& info, const nlohmann::json& config);

}  // namespace tesmari::hf::models
