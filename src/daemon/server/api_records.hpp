#pragma once
// The records of the management API's answers other than the status (status_response.hpp)
// and the queue (daemon/occupancy.hpp), with their exact JSON forms.
//
// Each record's JSON is one compact object with its members in the declared order; an
// optional member is either written as null or left out when absent, as noted per
// member. The JSON texts come from util::json_text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/log_buffer.hpp"
#include "engine/opencode_plugin/plugin_operations.hpp"

namespace tesmari::daemon::server {

// GET "/api/busy": one model's share of the work.
struct BusyModelEntry {
  std::string recipe;
  std::uint64_t in_flight = 0;
  bool busy = false;
  bool loading = false;
};

struct BusyResponse {
  bool busy = false;
  std::uint64_t in_flight = 0;
  std::uint64_t loading = 0;
  std::vector<BusyModelEntry> models;  // left out when empty
};

// POST "/api/reload": the settings now in force.
struct ReloadResponse {
  bool reloaded = false;
  std::uint16_t daemon_port = 0;
  std::string backend_host;
  std::uint16_t backend_port_base = 0;
  std::uint64_t keepalive_secs = 0;
  bool auto_load = false;
  bool auto_evict = false;
  bool allow_custom_binaries = false;
  std::vector<std::string> notes;  // left out when empty
};

// The body of every failure answer that carries a message.
struct ErrorResponse {
  std::string error;
};

// POST "/api/music/generate".
struct MusicTaskResponse {
  std::string task_id;
  std::string status;
  nlohmann::json result;  // any value; object members written sorted by key
};

// GET "/health".
struct HealthResponse {
  std::string status;                  // "ok", "model_unavailable", "timeout", "backend_error", ...
  std::optional<std::string> backend;  // left out when absent
  std::optional<std::string> model;    // left out when absent
  std::optional<std::string> error;    // left out when absent
};

// GET and POST "/api/debug".
struct EnabledResponse {
  bool enabled = false;
};

// GET "/api/logs".
struct LogsResponse {
  std::vector<log_buffer::LogEntry> entries;
};

// POST "/api/recipes/save".
struct SaveRecipeResponse {
  std::string saved;  // path of the written recipe file
};

// GET and POST "/api/plugin/opencode": the plug-in operations' own status record.
using engine::opencode_plugin::PluginStatusResponse;

// One element of GET "/api/recipes". Optional members are null when absent, except
// `vram_cached_mb` and `runtime_context` (left out) and `context_clamped` (written only
// when true). Non-finite numbers are written as null.
struct RecipeListEntry {
  std::string name;
  std::string backend;
  std::string model_id;
  std::string path;
  std::optional<std::uint64_t> added_at_unix_ms;
  bool overrides_system = false;
  std::optional<double> vram_required_gb;
  std::optional<std::uint64_t> vram_cached_mb;
  std::optional<std::uint64_t> total_params;
  std::optional<std::string> dtype;
  std::optional<std::string> fit;  // "yes", "tight" or "no"
  std::optional<double> gpu_total_gb;
  std::optional<std::int64_t> context_length;
  std::optional<std::int64_t> max_slots;
  std::optional<std::int64_t> context_per_slot;
  std::optional<std::int64_t> runtime_context;
  bool context_clamped = false;
  std::optional<double> gpu_memory_utilization;
  std::optional<std::int64_t> n_gpu_layers;
  std::optional<double> cpu_offload_gb;
  std::optional<std::uint64_t> max_context_length;
  std::optional<double> system_ram_gb;
  std::optional<std::uint64_t> kv_cache_bytes_per_token;
  std::optional<std::string> vllm_doc_url;
  std::optional<std::string> unsloth_doc_url;
  bool cap_vision = false;
  bool cap_video = false;
  bool cap_reasoning = false;
  bool cap_tool_calling = false;
  bool cap_code = false;
};

void to_json(nlohmann::ordered_json& json, const BusyModelEntry& entry);
void to_json(nlohmann::ordered_json& json, const BusyResponse& response);
void to_json(nlohmann::ordered_json& json, const ReloadResponse& response);
void to_json(nlohmann::ordered_json& json, const ErrorResponse& response);
void to_json(nlohmann::ordered_json& json, const MusicTaskResponse& response);
void to_json(nlohmann::ordered_json& json, const HealthResponse& response);
void to_json(nlohmann::ordered_json& json, const EnabledResponse& response);
void to_json(nlohmann::ordered_json& json, const LogsResponse& response);
void to_json(nlohmann::ordered_json& json, const SaveRecipeResponse& response);
void to_json(nlohmann::ordered_json& json, const RecipeListEntry& entry);

}  // namespace tesmari::daemon::server
