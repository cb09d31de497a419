#pragma once
// Model facts kept for the life of the process, and the local source of them: the
// "config.json" that the hub's downloader left in the local hub cache.
//
// The cache is one map per process from repository id to HfModelInfo, filled on first
// use and never emptied or expired: an edited "config.json" is not seen again until the
// process restarts. Safe for concurrent use: lookups share a read lock, inserts take the
// write lock, and entries go in and come out as copies.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hf/models/model_info.hpp"

namespace tesmari::hf::models {

// The facts of a model text's repository (parse_model_ref): the cached entry, else those
// of its "config.json" in the local hub cache (pipeline tag, quantisation method, then
// apply_config_json), which are cached. Nothing for a local path, a repository without a
// cached "config.json", or one that cannot be read or parsed.
std::optional<HfModelInfo> local_model_info(std::string_view model);

// Stores a copy of `info` under the repository of the model text, replacing an older
// entry; dropped when the text names no repository.
void cache_model_info(std::string_view model, const HfModelInfo& info);

// local_model_info of each model text, keyed by the text as given; texts without facts
// are left out.
std::map<std::string, HfModelInfo> cached_model_infos(std::span<const std::string> models);

}  // namespace tesmari::hf::models
