#include "daemon/server/api_records.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "daemon/server/status_response.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

template <typename Record>
std::string wire(const Record& record) {
  return util::json_text(nlohmann::ordered_json(record));
}

LoadedModelEntry loading_entry() {
  LoadedModelEntry entry;
  entry.model = "org/m";
  entry.display_id = "m";
  entry.recipe = "m";
  entry.backend = "vllm";
  entry.uptime_secs = 3;
  entry.host = "127.0.0.1";
  entry.port = 11436;
  entry.status = "loading";
  entry.busy = true;
  return entry;
}

TEST(StatusResponseJson, WritesEveryMemberOfAFullStatusInOrder) {
  LoadedModelEntry running = loading_entry();
  running.pid = 4321;
  running.context = 32768;
  running.runtime_context = 8192;
  running.context_clamped = true;
  running.parallel = 4;
  running.mtp = "mtp-2";
  running.vision = true;
  running.status = "running";
  running.in_flight = 1;
  StatusResponse status{.running = true,
                        .model = "org/m",
                        .recipe = "m",
                        .backend = "vllm",
                        .pid = 4321,
                        .uptime_secs = 3,
                        .vision = true,
                        .models = {running},
                        .daemon_port = 11435,
                        .backend_host = "127.0.0.1",
                        .backend_port_base = 11436,
                        .keepalive_secs = 0,
                        .auto_load = true,
                        .auto_evict = true,
                        .verbose = true,
                        .allow_custom_binaries = true,
                        .health_check_timeout_secs = 300,
                        .comfyui_url = "http://c:8188",
                        .recipe_dirs = {{"recipes", "system"}},
                        .in_flight = 1,
                        .busy = true,
                        .loading = 0,
                        .queue_running = {{.id = "req-1",
                                           .model = "/r/m.toml",
                                           .prompt = std::nullopt,
                                           .enqueued_at_secs = 5,
                                           .started_at_secs = 6}},
                        .queue_pending = {},
                        .queue_size = 1};
  EXPECT_EQ(wire(status),
            R"({"running":true,"model":"org/m","recipe":"m","backend":"vllm","pid":4321,)"
            R"("uptime_secs":3,"vision":true,"models":[{"model":"org/m","display_id":"m",)"
            R"("recipe":"m","backend":"vllm","pid":4321,"uptime_secs":3,"host":"127.0.0.1",)"
            R"("port":11436,"context":32768,"runtime_context":8192,"context_clamped":true,)"
            R"("parallel":4,"mtp":"mtp-2","vision":true,"status":"running","in_flight":1,)"
            R"("busy":true}],"daemon_port":11435,"backend_host":"127.0.0.1",)"
            R"("backend_port_base":11436,"keepalive_secs":0,"auto_load":true,"auto_evict":true,)"
            R"("verbose":true,"allow_custom_binaries":true,"health_check_timeout_secs":300,)"
            R"("comfyui_url":"http://c:8188","recipe_dirs":[{"path":"recipes","source":"system"}],)"
            R"("in_flight":1,"busy":true,"loading":0,"queue_running":[{"id":"req-1",)"
            R"("model":"/r/m.toml","enqueued_at_secs":5,"started_at_secs":6}],)"
            R"("queue_pending":[],"queue_size":1})");
}

TEST(StatusResponseJson, LoadingEntryHasANullPidAndNoContextMembers) {
  EXPECT_EQ(wire(loading_entry()),
            R"({"model":"org/m","display_id":"m","recipe":"m","backend":"vllm","pid":null,)"
            R"("uptime_secs":3,"host":"127.0.0.1","port":11436,"vision":false,)"
            R"("status":"loading","in_flight":0,"busy":true})");
}

TEST(ApiRecordsJson, SmallRecordsKeepTheirMemberOrderAndOptionalRules) {
  ReloadResponse reload;
  reload.reloaded = true;
  reload.daemon_port = 11435;
  reload.backend_host = "127.0.0.1";
  reload.backend_port_base = 11436;
  reload.keepalive_secs = 900;
  reload.auto_load = true;
  ReloadResponse reload_with_notes;
  reload_with_notes.notes = {"port kept"};
  HealthResponse bare_health;
  bare_health.status = "model_unavailable";
  const HealthResponse full_health{.status = "backend_error",
                                   .backend = "http://127.0.0.1:11436",
                                   .model = "org/m",
                                   .error = "HTTP 500"};
  PluginStatusResponse no_plugin;
  no_plugin.config_found = true;
  const PluginStatusResponse plugin{
      .config_found = true, .enabled = true, .entry = "opencode-tesmari"};
  const MusicTaskResponse music{.task_id = "t1",
                                .status = "done",
                                .result = nlohmann::json::parse(R"({"z":1,"a":[{"y":2,"b":3}]})")};
  const log_buffer::LogEntry log_entry{.message = "hi",
                                       .id = 1,
                                       .ts = 1700000000000,
                                       .source = log_buffer::LogSource::Backend,
                                       .level = log_buffer::LogLevel::Stderr};
  const BusyResponse busy{.busy = true,
                          .in_flight = 2,
                          .loading = 1,
                          .models = {{"a", 2, true, false}, {"b", 0, true, true}}};

  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {"busy, idle", wire(BusyResponse{}), R"({"busy":false,"in_flight":0,"loading":0})"},
      {"busy, with models", wire(busy),
       R"({"busy":true,"in_flight":2,"loading":1,"models":[{"recipe":"a","in_flight":2,)"
       R"("busy":true,"loading":false},{"recipe":"b","in_flight":0,"busy":true,"loading":true}]})"},
      {"reload, no notes", wire(reload),
       R"({"reloaded":true,"daemon_port":11435,"backend_host":"127.0.0.1",)"
       R"("backend_port_base":11436,"keepalive_secs":900,"auto_load":true,)"
       R"("auto_evict":false,"allow_custom_binaries":false})"},
      {"reload, notes", wire(reload_with_notes),
       R"({"reloaded":false,"daemon_port":0,"backend_host":"","backend_port_base":0,)"
       R"("keepalive_secs":0,"auto_load":false,"auto_evict":false,)"
       R"("allow_custom_binaries":false,"notes":["port kept"]})"},
      {"error", wire(ErrorResponse{"No model running"}), R"({"error":"No model running"})"},
      {"music task", wire(music),
       R"({"task_id":"t1","status":"done","result":{"a":[{"b":3,"y":2}],"z":1}})"},
      {"health, bare", wire(bare_health), R"({"status":"model_unavailable"})"},
      {"health, full", wire(full_health),
       R"({"status":"backend_error","backend":"http://127.0.0.1:11436","model":"org/m",)"
       R"("error":"HTTP 500"})"},
      {"enabled", wire(EnabledResponse{true}), R"({"enabled":true})"},
      {"logs", wire(LogsResponse{{log_entry}}),
       R"({"entries":[{"id":1,"ts":1700000000000,"source":"backend","level":"stderr",)"
       R"("message":"hi"}]})"},
      {"logs, empty", wire(LogsResponse{}), R"({"entries":[]})"},
      {"saved", wire(SaveRecipeResponse{"/r/a.toml"}), R"({"saved":"/r/a.toml"})"},
      {"plugin, none", wire(no_plugin), R"({"config_found":true,"enabled":false,"entry":null})"},
      {"plugin, entry", wire(plugin),
       R"({"config_found":true,"enabled":true,"entry":"opencode-tesmari"})"},
      {"invalid UTF-8", wire(ErrorResponse{"bad \xff byte"}),
       "{\"error\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ApiRecordsJson, RecipeListEntryWritesNullsAndLeavesOutItsOmittableMembers) {
  RecipeListEntry bare;
  bare.name = "a";
  bare.backend = "llama.cpp";
  bare.model_id = "m.gguf";
  bare.path = "/r/a.toml";
  bare.vram_required_gb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(wire(bare),
            R"({"name":"a","backend":"llama.cpp","model_id":"m.gguf","path":"/r/a.toml",)"
            R"("added_at_unix_ms":null,"overrides_system":false,"vram_required_gb":null,)"
            R"("total_params":null,"dtype":null,"fit":null,"gpu_total_gb":null,)"
            R"("context_length":null,"max_slots":null,"context_per_slot":null,)"
            R"("gpu_memory_utilization":null,"n_gpu_layers":null,"cpu_offload_gb":null,)"
            R"("max_context_length":null,"system_ram_gb":null,"kv_cache_bytes_per_token":null,)"
            R"("vllm_doc_url":null,"unsloth_doc_url":null,"cap_vision":false,"cap_video":false,)"
            R"("cap_reasoning":false,"cap_tool_calling":false,"cap_code":false})");

  const RecipeListEntry full{.name = "q",
                             .backend = "vllm",
                             .model_id = "org/q",
                             .path = "/r/q.toml",
                             .added_at_unix_ms = 1700000000123,
                             .overrides_system = true,
                             .vram_required_gb = 16.9,
                             .vram_cached_mb = 17000,
                             .total_params = 8000000000,
                             .dtype = "BF16",
                             .fit = "tight",
                             .gpu_total_gb = 24.0,
                             .context_length = 32768,
                             .max_slots = 4,
                             .context_per_slot = 8192,
                             .runtime_context = 16384,
                             .context_clamped = true,
                             .gpu_memory_utilization = 0.9,
                             .n_gpu_layers = -1,
                             .cpu_offload_gb = 0.5,
                             .max_context_length = 131072,
                             .system_ram_gb = 62.5,
                             .kv_cache_bytes_per_token = 131072,
                             .vllm_doc_url = "https://v/q",
                             .unsloth_doc_url = "https://u/q",
                             .cap_vision = true,
                             .cap_video = false,
                             .cap_reasoning = true,
                             .cap_tool_calling = true,
                             .cap_code = false};
  EXPECT_EQ(wire(full),
            R"({"name":"q","backend":"vllm","model_id":"org/q","path":"/r/q.toml",)"
            R"("added_at_unix_ms":1700000000123,"overrides_system":true,"vram_required_gb":16.9,)"
            R"("vram_cached_mb":17000,"total_params":8000000000,"dtype":"BF16","fit":"tight",)"
            R"("gpu_total_gb":24.0,"context_length":32768,"max_slots":4,"context_per_slot":8192,)"
            R"("runtime_context":16384,"context_clamped":true,"gpu_memory_utilization":0.9,)"
            R"("n_gpu_layers":-1,"cpu_offload_gb":0.5,"max_context_length":131072,)"
            R"("system_ram_gb":62.5,"kv_cache_bytes_per_token":131072,)"
            R"("vllm_doc_url":"https://v/q","unsloth_doc_url":"https://u/q","cap_vision":true,)"
            R"("cap_video":false,"cap_reasoning":true,"cap_tool_calling":true,"cap_code":false})");
}

}  // namespace
}  // namespace tesmari::daemon::server
