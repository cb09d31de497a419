/*
 * Writes the management API's records as JSON. nlohmann::json finds these to_json overloads by
 * argument-dependent lookup, so they must stay in the namespace of the records; converting a
 * record to ordered_json is all that a route has to do. ordered_json keeps the order of insertion,
 * so the order of the statements here is the order of the members in the answer.
 */
#include "daemon/server/api_records.hpp"

#include "util/json_members.hpp"

namespace tesmari::daemon::server {

using nlohmann::ordered_json;

void to_json(ordered_json& json, const BusyModelEntry& entry) {
  json = {{"recipe", entry.recipe},
          {"in_flight", entry.in_flight},
          {"busy", entry.busy},
          {"loading", entry.loading}};
}

void to_json(ordered_json& json, const BusyResponse& response) {
  json = {
      {"busy", response.busy}, {"in_flight", response.in_flight}, {"loading", response.loading}};
  // Added after the braces, so "models" comes last when it is there; each element goes through the
  // BusyModelEntry overload.
  util::put_unless_empty(json, "models", response.models);
}

void to_json(ordered_json& json, const ReloadResponse& response) {
  json = {{"reloaded", response.reloaded},
          {"daemon_port", response.daemon_port},
          {"backend_host", response.backend_host},
          {"backend_port_base", response.backend_port_base},
          {"keepalive_secs", response.keepalive_secs},
          {"auto_load", response.auto_load},
          {"auto_evict", response.auto_evict},
          {"allow_custom_binaries", response.allow_custom_binaries}};
  // Clients must take a missing "notes" as no notes; an empty array is not sent.
  util::put_unless_empty(json, "notes", response.notes);
}

void to_json(ordered_json& json, const ErrorResponse& response) {
  // The double braces matter: a list of pairs that start with a string becomes an object, while
  // {"error", text} alone would become an array of two strings.
  json = {{"error", response.error}};
}

void to_json(ordered_json& json, const MusicTaskResponse& response) {
  // `result` is a plain nlohmann::json, whose objects are already sorted by key, so the conversion
  // to ordered_json keeps that sorted order inside it.
  json = {{"task_id", response.task_id},
          {"status", response.status},
          {"result", ordered_json(response.result)}};
}

void to_json(ordered_json& json, const HealthResponse& response) {
  json = {{"status", response.status}};
  // A healthy answer may thus be just {"status":"ok"}; absent details leave no null behind.
  util::put_if_present(json, "backend", response.backend);
  util::put_if_present(json, "model", response.model);
  util::put_if_present(json, "error", response.error);
}

void to_json(ordered_json& json, const EnabledResponse& response) {
  json = {{"enabled", response.enabled}};
}

void to_json(ordered_json& json, const LogsResponse& response) {
  json = {{"entries", response.entries}};
}

void to_json(ordered_json& json, const SaveRecipeResponse& response) {
  json = {{"saved", response.saved}};
}

// Mixes two ways of writing an absent value: put_or_null keeps the key with null, put_if_present
// drops the key. Swapping one for the other changes what clients receive.
void to_json(ordered_json& json, const RecipeListEntry& entry) {
  json = {{"name", entry.name},
          {"backend", entry.backend},
          {"model_id", entry.model_id},
          {"path", entry.path}};
  // The braces above hold just the leading members that are always present; from here on members
  // are appended one at a time, because some are conditional and each must land in its declared
  // place.
  util::put_or_null(json, "added_at_unix_ms", entry.added_at_unix_ms);
  json["overrides_system"] = entry.overrides_system;
  util::put_or_null(json, "vram_required_gb", entry.vram_required_gb);
  util::put_if_present(json, "vram_cached_mb", entry.vram_cached_mb);
  util::put_or_null(json, "total_params", entry.total_params);
  util::put_or_null(json, "dtype", entry.dtype);
  util::put_or_null(json, "fit", entry.fit);
  util::put_or_null(json, "gpu_total_gb", entry.gpu_total_gb);
  util::put_or_null(json, "context_length", entry.context_length);
  util::put_or_null(json, "max_slots", entry.max_slots);
  util::put_or_null(json, "context_per_slot", entry.context_per_slot);
  util::put_if_present(json, "runtime_context", entry.runtime_context);
  // False is never written, so a missing key means that the context was not clamped.
  if (entry.context_clamped) json["context_clamped"] = true;
  util::put_or_null(json, "gpu_memory_utilization", entry.gpu_memory_utilization);
  util::put_or_null(json, "n_gpu_layers", entry.n_gpu_layers);
  util::put_or_null(json, "cpu_offload_gb", entry.cpu_offload_gb);
  util::put_or_null(json, "max_context_length", entry.max_context_length);
  util::put_or_null(json, "system_ram_gb", entry.system_ram_gb);
  util::put_or_null(json, "kv_cache_bytes_per_token", entry.kv_cache_bytes_per_token);
  util::put_or_null(json, "vllm_doc_url", entry.vllm_doc_url);
  util::put_or_null(json, "unsloth_doc_url", entry.unsloth_doc_url);
  json["cap_vision"] = entry.cap_vision;
  json["cap_video"] = entry.cap_video;
  json["cap_reasoning"] = entry.cap_reasoning;
  json["cap_tool_calling"] = entry.cap_tool_calling;
  json["cap_code"] = entry.cap_code;
}

}  // namespace tesmari::daemon::server
