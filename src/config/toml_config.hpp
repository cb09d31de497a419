#pragma once
// The records of a "config.toml" file and their reader.
//
// Every field may be missing from the file except a runtime's "path"; a missing field
// stays absent (std::nullopt), distinct from every value. Keys that no record defines
// are skipped without a message.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::config {

// A program and the arguments placed before the back-end's own. Read from a
// [runtimes.NAME] table, returned by runtime discovery, used by the launch command.
struct RuntimeConfig {
  std::string path;
  std::vector<std::string> args;  // a missing "args" is the empty list
  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// Runtime name (any text, exact) to its definition.
using RuntimeMap = std::map<std::string, RuntimeConfig>;

// Table "daemon".
struct TomlDaemon {
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> vllm_port;
  std::optional<std::string> host;
  std::optional<std::uint64_t> keepalive_secs;
  std::optional<bool> auto_load;
  std::optional<bool> auto_evict;
  std::optional<bool> verbose;
  friend bool operator==(const TomlDaemon&, const TomlDaemon&) = default;
};

// Table "timeouts".
struct TomlTimeouts {
  std::optional<std::uint64_t> health_check_secs;
  std::optional<std::uint64_t> health_check_interval_ms;
  friend bool operator==(const TomlTimeouts&, const TomlTimeouts&) = default;
};

// Table "paths". "llama-server" is the file's only hyphenated key.
struct TomlPaths {
  std::optional<std::string> vllm;
  std::optional<std::string> llama_server;
  friend bool operator==(const TomlPaths&, const TomlPaths&) = default;
};

// Table "security".
struct TomlSecurity {
  std::optional<bool> allow_custom_binaries;
  friend bool operator==(const TomlSecurity&, const TomlSecurity&) = default;
};

// Table "integrations".
struct TomlIntegrations {
  std::optional<std::string> comfyui_url;
  friend bool operator==(const TomlIntegrations&, const TomlIntegrations&) = default;
};

// The document root.
struct TomlConfig {
  std::optional<TomlDaemon> daemon;
  std::optional<TomlTimeouts> timeouts;
  std::optional<TomlPaths> paths;
  std::optional<RuntimeMap> runtimes;
  std::optional<TomlSecurity> security;
  std::optional<TomlIntegrations> integrations;
  friend bool operator==(const TomlConfig&, const TomlConfig&) = default;
};

// Reads the whole text of one "config.toml". Fails with the report of the first fault
// ("TOML parse error at line L, column C" ...); never returns a partial record.
std::expected<TomlConfig, std::string> parse_toml_config(std::string_view text);

}  // namespace tesmari::config
