#include "config/daemon_config.hpp"

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "platform/platform.hpp"
#include "util/log.hpp"
#include "util/text_file.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConfigFile = "config.toml";

template <typename T>
void take(const std::optional<T>& value, T& field) {
  if (value) field = *value;
}

// Merges one file when it exists, reads as UTF-8 and parses.
void merge_file(DaemonConfig& config, const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  const auto text = util::read_text_file(file);
  if (!text) return;
  const auto parsed = parse_toml_config(*text);
  if (!parsed) {
    log::warn("tesmari::config", "Failed to parse {}: {}", file.string(), parsed.error());
    return;
  }
  apply_toml_config(config, *parsed);
}

}  // namespace

DaemonConfig load_config() {
  return load_config_from(platform::system_dir() / kConfigFile, config_dir());
}

DaemonConfig load_config_from(const fs::path& system_file,
                              const std::optional<fs::path>& user_dir) {
  DaemonConfig config;
  merge_file(config, system_file);
  if (user_dir) merge_file(config, *user_dir / kConfigFile);
  return config;
}

void apply_toml_config(DaemonConfig& config, const TomlConfig& toml) {
  if (const auto& daemon = toml.daemon) {
    take(daemon->port, config.daemon_port);
    take(daemon->vllm_port, config.backend_port_base);
    take(daemon->host, config.backend_host);
    take(daemon->keepalive_secs, config.keepalive_secs);
    take(daemon->auto_load, config.auto_load);
    take(daemon->auto_evict, config.auto_evict);
    take(daemon->verbose, config.verbose);
  }
  if (const auto& timeouts = toml.timeouts) {
    take(timeouts->health_check_secs, config.health_check_secs);
    take(timeouts->health_check_interval_ms, config.health_check_interval_ms);
  }
  if (const auto& paths = toml.paths) {
    if (paths->vllm) config.vllm_path = paths->vllm;
    if (paths->llama_server) config.llama_server_path = paths->llama_server;
  }
  if (const auto& runtimes = toml.runtimes) {
    for (const auto& [name, runtime] : *runtimes) config.runtimes.insert_or_assign(name, runtime);
  }
  if (const auto& security = toml.security) {
    take(security->allow_custom_binaries, config.allow_custom_binaries);
  }
  if (const auto& integrations = toml.integrations) {
    take(integrations->comfyui_url, config.comfyui_url);
  }
}

std::string daemon_url() {
  return fmt::format("http://127.0.0.1:{}", load_config().daemon_port);
}

}  // namespace tesmari::config
