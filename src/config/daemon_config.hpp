#pragma once
// The resolved configuration of the whole system: built-in defaults, then the system
// "config.toml", then the user's, a later source overriding an earlier one key by key.
// A plain value, copied field by field; nothing caches it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/toml_config.hpp"

namespace tesmari::config {

struct DaemonConfig {
  // [daemon] host: where back-end servers listen and are reached.
  std::string backend_host = "127.0.0.1";
  // [integrations] comfyui_url: ComfyUI server asked to free GPU memory; empty = none.
  std::string comfyui_url;
  // [paths] vllm and llama-server: programs of the vllm and llama-cpp runtimes.
  std::optional<std::string> vllm_path;
  std::optional<std::string> llama_server_path;
  // [runtimes.NAME]: explicit runtimes, consulted before any built-in discovery.
  RuntimeMap runtimes;
  // [timeouts]: how long a starting back-end may take to answer, and the probe pause.
  std::uint64_t health_check_secs = 300;
  std::uint64_t health_check_interval_ms = 2000;
  // [daemon] keepalive_secs: idle time after which a model is unloaded.
  std::uint64_t keepalive_secs = 900;
  // [daemon] port: the daemon's HTTP listener (and daemon_url's port).
  std::uint16_t daemon_port = 11435;
  // [daemon] vllm_port: the first port tried for a back-end server.
  std::uint16_t backend_port_base = 11436;
  // [daemon] auto_load, auto_evict, verbose: the daemon's three switches.
  bool auto_load = true;
  bool auto_evict = false;
  bool verbose = false;
  // [security] allow_custom_binaries: whether a recipe may name its own program.
  bool allow_custom_binaries = false;

  friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

// Reads the system file (platform::system_dir() / "config.toml") and the user file
// (config_dir() / "config.toml") over the defaults. Never fails: a missing or unreadable
// file is skipped silently, one that does not parse is skipped with a WARN
// "Failed to parse {path}: {report}" (target "tesmari::config"), and so is one in UTF-16,
// whose report names that encoding.
DaemonConfig load_config();

// load_config with the two locations given (no user directory: no user file).
DaemonConfig load_config_from(const std::filesystem::path& system_file,
                              const std::optional<std::filesystem::path>& user_dir);

// Like load_config, for replacing a configuration that works: a file that exists but
// cannot be read fails with "Failed to read {path}: {error}", one that does not parse
// (or is UTF-16) with "Failed to parse {path}: {report}", rather than leaving its
// settings at their defaults. Logs nothing.
std::expected<DaemonConfig, std::string> load_config_strictly();

// load_config_strictly with the two locations given.
std::expected<DaemonConfig, std::string> load_config_strictly_from(
    const std::filesystem::path& system_file,
    const std::optional<std::filesystem::path>& user_dir);

// Merges one parsed file into `config`: every key present overwrites its field; runtime
// entries replace entries of the same name whole and keep the others.
void apply_toml_config(DaemonConfig& config, const TomlConfig& toml);

// "http://127.0.0.1:{daemon_port}" of a freshly loaded configuration.
std::string daemon_url();

}  // namespace tesmari::config
