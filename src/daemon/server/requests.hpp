#pragma once
// The request records of the management API: the JSON bodies and query strings that the
// routes read through the server's extractors (net/extract.hpp). Each names itself for
// the refusals ("expected struct LoadRequest") and lists its members in wire order,
// which is also the order of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "net/json_reader.hpp"
#include "net/record_fields.hpp"

namespace tesmari::daemon::server {

// Body of POST "/api/load". A null "recipe_path" means none.
struct LoadRequest {
  std::string model;
  std::optional<std::string> recipe_path;

  static constexpr std::string_view kRecordName = "LoadRequest";
  static constexpr auto fields() {
    return std::tuple{net::field("model", &LoadRequest::model),
                      net::field("recipe_path", &LoadRequest::recipe_path)};
  }
};

// A body with the one member "enabled"; `Name::kRecordName` names the record.
template <typename Name>
struct EnabledRequest {
  bool enabled = false;

  static constexpr std::string_view kRecordName = Name::kRecordName;
  static constexpr auto fields() {
    return std::tuple{net::field("enabled", &EnabledRequest::enabled)};
  }
};

struct DebugRequestName {
  static constexpr std::string_view kRecordName = "DebugRequest";
};
struct AutoLoadRequestName {
  static constexpr std::string_view kRecordName = "AutoLoadRequest";
};
struct AutoEvictRequestName {
  static constexpr std::string_view kRecordName = "AutoEvictRequest";
};
struct PluginToggleRequestName {
  static constexpr std::string_view kRecordName = "PluginToggleRequest";
};

using DebugRequest = EnabledRequest<DebugRequestName>;                // POST "/api/debug"
using AutoLoadRequest = EnabledRequest<AutoLoadRequestName>;          // POST "/api/auto-load"
using AutoEvictRequest = EnabledRequest<AutoEvictRequestName>;        // POST "/api/auto-evict"
using PluginToggleRequest = EnabledRequest<PluginToggleRequestName>;  // POST "/api/plugin/opencode"

// Body of POST "/api/recipes/save": argument name to value, any JSON values.
struct SaveRecipeRequest {
  std::string base_recipe;
  net::JsonObject args;

  static constexpr std::string_view kRecordName = "SaveRecipeRequest";
  static constexpr auto fields() {
    return std::tuple{net::field("base_recipe", &SaveRecipeRequest::base_recipe),
                      net::field("args", &SaveRecipeRequest::args)};
  }
};

// Body of POST "/api/music/generate". An absent "input" reads as null.
struct MusicGenerateRequest {
  std::string model;
  std::optional<std::string> recipe_path;
  nlohmann::json input;
  std::optional<std::uint64_t> wait_timeout_secs;
  std::optional<std::uint64_t> poll_interval_ms;

  static constexpr std::string_view kRecordName = "MusicGenerateRequest";
  static constexpr auto fields() {
    return std::tuple{net::field("model", &MusicGenerateRequest::model),
                      net::field("recipe_path", &MusicGenerateRequest::recipe_path),
                      net::field("input", &MusicGenerateRequest::input, net::Presence::Optional),
                      net::field("wait_timeout_secs", &MusicGenerateRequest::wait_timeout_secs),
                      net::field("poll_interval_ms", &MusicGenerateRequest::poll_interval_ms)};
  }
};

// Query of GET "/api/logs".
struct LogsQuery {
  std::uint64_t since = 0;
  std::uint64_t limit = 200;

  static constexpr auto fields() {
    return std::tuple{net::field("since", &LogsQuery::since, net::Presence::Optional),
                      net::field("limit", &LogsQuery::limit, net::Presence::Optional)};
  }
};

// Query of GET "/api/music/audio".
struct AudioQuery {
  std::string path;

  static constexpr auto fields() { return std::tuple{net::field("path", &AudioQuery::path)}; }
};

}  // namespace tesmari::daemon::server
