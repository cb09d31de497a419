/*
 * Writes the status records as JSON. The library finds these overloads by argument type, so the
 * conversion of a StatusResponse reaches the other two through its lists of models and recipe
 * directories. An ordered_json keeps the order of insertion, which makes the order of the
 * statements the order of the members in the answer.
 */
#include "daemon/server/status_response.hpp"

#include <nlohmann/json.hpp>

#include "util/json_members.hpp"

namespace tesmari::daemon::server {

using nlohmann::ordered_json;

void to_json(ordered_json& json, const LoadedModelEntry& entry) {
  // Replaces whatever `json` held, so no member of an earlier value remains.
  json = ordered_json::object();
  json["model"] = entry.model;
  json["display_id"] = entry.display_id;
  json["recipe"] = entry.recipe;
  json["backend"] = entry.backend;
  util::put_or_null(json, "pid", entry.pid);
  json["uptime_secs"] = entry.uptime_secs;
  json["host"] = entry.host;
  json["port"] = entry.port;
  util::put_if_present(json, "context", entry.context);
  util::put_if_present(json, "runtime_context", entry.runtime_context);
  // A missing member stands for false, so a reader must not require it.
  if (entry.context_clamped) json["context_clamped"] = true;
  util::put_if_present(json, "parallel", entry.parallel);
  util::put_if_present(json, "mtp", entry.mtp);
  json["vision"] = entry.vision;
  json["status"] = entry.status;
  json["in_flight"] = entry.in_flight;
  json["busy"] = entry.busy;
}

void to_json(ordered_json& json, const RecipeDirEntry& entry) {
  // The library makes an object of this list because each element is a pair that starts with a
  // string; otherwise it would become an array.
  json = {{"path", entry.path}, {"source", entry.source}};
}

void to_json(ordered_json& json, const StatusResponse& status) {
  json = ordered_json::object();
  json["running"] = status.running;
  util::put_or_null(json, "model", status.model);
  util::put_or_null(json, "recipe", status.recipe);
  util::put_or_null(json, "backend", status.backend);
  util::put_or_null(json, "pid", status.pid);
  util::put_or_null(json, "uptime_secs", status.uptime_secs);
  // Without any model the members above are null but this one is missing; with a model it is
  // written even when false, because the optional is then set.
  util::put_if_present(json, "vision", status.vision);
  util::put_unless_empty(json, "models", status.models);
  json["daemon_port"] = status.daemon_port;
  json["backend_host"] = status.backend_host;
  json["backend_port_base"] = status.backend_port_base;
  json["keepalive_secs"] = status.keepalive_secs;
  json["auto_load"] = status.auto_load;
  json["auto_evict"] = status.auto_evict;
  json["verbose"] = status.verbose;
  json["allow_custom_binaries"] = status.allow_custom_binaries;
  json["health_check_timeout_secs"] = status.health_check_timeout_secs;
  util::put_unless_empty(json, "comfyui_url", status.comfyui_url);
  util::put_unless_empty(json, "recipe_dirs", status.recipe_dirs);
  json["in_flight"] = status.in_flight;
  json["busy"] = status.busy;
  json["loading"] = status.loading;
  json["queue_running"] = status.queue_running;
  json["queue_pending"] = status.queue_pending;
  json["queue_size"] = status.queue_size;
}

}  // namespace tesmari::daemon::server
