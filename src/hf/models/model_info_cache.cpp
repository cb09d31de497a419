#include "hf/models/model_info_cache.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/recipe/hf_cache.hpp"
#include "hf/models/model_ref.hpp"
#include "util/json_read.hpp"
#include "util/text_file.hpp"

namespace tesmari::hf::models {
namespace {

class ModelInfoCache {
 public:
  std::optional<HfModelInfo> find(const std::string& id) const {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  void insert(const std::string& id, const HfModelInfo& info) {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(id, info);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, HfModelInfo> entries_;  // guarded by mutex_
};

ModelInfoCache& process_cache() {
  static ModelInfoCache cache;
  return cache;
}

std::optional<HfModelInfo> read_local_config(const HfModelRef& ref) {
  const auto hub_dir = engine::recipe::hf_hub_dir();
  if (!hub_dir) return std::nullopt;
  const auto file = engine::recipe::hf_snapshot_file(*hub_dir, ref.id, "config.json");
  if (!file) return std::nullopt;
  const auto text = util::read_text_file(*file);
  if (!text) return std::nullopt;
  const auto config = util::parse_json(*text);
  if (!config) return std::nullopt;
  HfModelInfo info;
  info.id = ref.id;
  if (const std::string* pipeline_tag = util::find_string_member(*config, "pipeline_tag")) {
    info.pipeline_tag = *pipeline_tag;
  }
  if (const nlohmann::json* quantization = util::find_member(*config, "quantization_config")) {
    if (const std::string* method = util::find_string_member(*quantization, "quant_method")) {
      info.quant_method = *method;
    }
  }
  apply_config_json(info, *config);
  return info;
}

}  // namespace

std::optional<HfModelInfo> local_model_info(std::string_view model) {
  const auto ref = parse_model_ref(model);
  if (!ref) return std::nullopt;
  if (auto cached = process_cache().find(ref->id)) return cached;
  auto info = read_local_config(*ref);
  if (info) process_cache().insert(ref->id, *info);
  return info;
}

void cache_model_info(std::string_view model, const HfModelInfo& info) {
  if (const auto ref = parse_model_ref(model)) process_cache().insert(ref->id, info);
}

std::map<std::string, HfModelInfo> cached_model_infos(std::span<const std::string> models) {
  std::map<std::string, HfModelInfo> infos;
  for (const std::string& model : models) {
    if (auto info = local_model_info(model)) infos.insert_or_assign(model, std::move(*info));
  }
  return infos;
}

}  // namespace tesmari::hf::models
