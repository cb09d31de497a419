#include "hf/models/model_info.hpp"

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::hf::models {
namespace {

using nlohmann::json;

// The value at the end of a chain of object members; null when a link is missing.
const json* member_at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* at = &value;
  for (std::string_view key : keys) {
    at = util::find_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<std::uint64_t> number_at(const json& value,
                                       std::initializer_list<std::string_view> keys) {
  const json* member = member_at(value, keys);
  return member == nullptr ? std::nullopt : util::json_u64(*member);
}

std::optional<std::string> string_at(const json& value,
                                     std::initializer_list<std::string_view> keys) {
  const json* member = member_at(value, keys);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::uint8_t> low_byte(std::optional<std::uint64_t> bits) {
  if (!bits) return std::nullopt;
  return static_cast<std::uint8_t>(*bits & 0xFF);
}

std::optional<std::uint64_t> config_context_length(const json& config) {
  for (std::string_view key : {"max_position_embeddings", "max_sequence_length", "seq_length"}) {
    if (const auto value = number_at(config, {key})) return value;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> config_quant_bits(const json& config) {
  if (const auto bits = number_at(config, {"quantization_config", "bits"})) return low_byte(bits);
  const json* groups = member_at(config, {"quantization_config", "config_groups"});
  if (groups == nullptr || !groups->is_object()) return std::nullopt;
  // nlohmann's objects iterate in ascending key order.
  for (const auto& group : groups->items()) {
    if (const auto bits = number_at(group.value(), {"weights", "num_bits"})) return low_byte(bits);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> kv_cache_bytes_per_token(const json& config) {
  const auto layers = number_at(config, {"num_hidden_layers"});
  const auto attention_heads = number_at(config, {"num_attention_heads"});
  auto kv_heads = number_at(config, {"num_key_value_heads"});
  if (!kv_heads) kv_heads = attention_heads;
  if (!layers || !kv_heads) return std::nullopt;
  if (const auto head_dim = number_at(config, {"head_dim"})) {
    return 4 * *layers * *kv_heads * *head_dim;
  }
  const auto hidden_size = number_at(config, {"hidden_size"});
  if (!hidden_size || !attention_heads || *attention_heads == 0) return std::nullopt;
  return 4 * *layers * *kv_heads * (*hidden_size / *attention_heads);
}

bool declares_vision(const json& config) {
  if (const json* only_text = util::find_member(config, "language_model_only");
      only_text != nullptr && only_text->is_boolean() && only_text->get<bool>()) {
    return false;
  }
  for (std::string_view key : {"vision_config", "image_token_id", "vision_start_token_id"}) {
    if (util::find_member(config, key) != nullptr) return true;
  }
  return false;
}

}  // namespace

HfModelInfo parse_hub_model(std::string id, const json& answer) {
  HfModelInfo info;
  info.id = std::move(id);
  info.total_params = number_at(answer, {"safetensors", "total"}).value_or(0);
  if (const json* parameters = member_at(answer, {"safetensors", "parameters"});
      parameters != nullptr && parameters->is_object()) {
    for (const auto& entry : parameters->items()) {
      if (const auto count = util::json_u64(entry.value())) {
        info.params_by_dtype.emplace(entry.key(), *count);
      }
    }
  }
  info.pipeline_tag = string_at(answer, {"pipeline_tag"});
  info.library_name = string_at(answer, {"library_name"});
  info.quant_method = string_at(answer, {"config", "quantization_config", "quant_method"});
  info.quant_bits = low_byte(number_at(answer, {"config", "quantization_config", "bits"}));
  info.storage_size = number_at(answer, {"usedStorage"});
  if (const json* tags = util::find_member(answer, "tags"); tags != nullptr && tags->is_array()) {
    for (const json& tag : *tags) {
      if (tag.is_string()) info.tags.push_back(tag.get<std::string>());
    }
  }
  if (const json* config = util::find_member(answer, "config")) {
    info.context_length = config_context_length(*config);
  }
  return info;
}

void apply_config_json(HfModelInfo& info, const json& config) {
  if (!info.context_length) info.context_length = config_context_length(config);
  if (!info.quant_bits) info.quant_bits = config_quant_bits(config);
  if (const auto bytes = kv_cache_bytes_per_token(config)) info.kv_cache_bytes_per_token = bytes;
  info.vision = declares_vision(config);
}

}  // namespace tesmari::hf::models
