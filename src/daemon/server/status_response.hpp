#pragma once
// The daemon's status record, answered by GET "/api/status" and by the routes that load,
// unload or switch, and shown by the `status` and `ps` commands.
//
// Each record's JSON is one compact object with its members in the declared order; an
// optional member is either written as null or left out when absent, as noted per
// member.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "daemon/occupancy.hpp"

namespace tesmari::daemon::server {

// One back-end that runs, loads or recently began to stop.
struct LoadedModelEntry {
  std::string model;
  std::string display_id;
  std::string recipe;
  std::string backend;               // the kind's listing word
  std::optional<std::uint32_t> pid;  // null when absent
  std::uint64_t uptime_secs = 0;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::int64_t> context;          // left out when absent
  std::optional<std::int64_t> runtime_context;  // left out when absent
  bool context_clamped = false;                 // written only when true
  std::optional<std::int64_t> parallel;         // left out when absent
  std::optional<std::string> mtp;               // left out when absent
  bool vision = false;
  std::string status;  // "running", "loading" or the stop phase
  std::uint64_t in_flight = 0;
  bool busy = false;

  friend bool operator==(const LoadedModelEntry&, const LoadedModelEntry&) = default;
};

struct RecipeDirEntry {
  std::string path;
  std::string source;  // "user" or "system"

  friend bool operator==(const RecipeDirEntry&, const RecipeDirEntry&) = default;
};

struct StatusResponse {
  bool running = false;
  // Copied from the first entry of `models`; null when there is none.
  std::optional<std::string> model;
  std::optional<std::string> recipe;
  std::optional<std::string> backend;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> uptime_secs;
  std::optional<bool> vision;            // left out when absent
  std::vector<LoadedModelEntry> models;  // left out when empty
  std::uint16_t daemon_port = 0;
  std::string backend_host;
  std::uint16_t backend_port_base = 0;
  std::uint64_t keepalive_secs = 0;
  bool auto_load = false;
  bool auto_evict = false;
  bool verbose = false;
  bool allow_custom_binaries = false;
  std::uint64_t health_check_timeout_secs = 0;
  std::string comfyui_url;                  // left out when empty
  std::vector<RecipeDirEntry> recipe_dirs;  // left out when empty
  std::uint64_t in_flight = 0;
  bool busy = false;
  std::uint64_t loading = 0;
  std::vector<occupancy::QueueEntry> queue_running;  // written even when empty
  std::vector<occupancy::QueueEntry> queue_pending;  // written even when empty
  std::uint64_t queue_size = 0;
};

void to_json(nlohmann::ordered_json& json, const LoadedModelEntry& entry);
void to_json(nlohmann::ordered_json& json, const RecipeDirEntry& entry);
void to_json(nlohmann::ordered_json& json, const StatusResponse& status);

}  // namespace tesmari::daemon::server
