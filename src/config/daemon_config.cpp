#include "config/daemon_config.hpp"

#include <vector>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConfigFile = "config.toml";

template <typename T>
void take(const std::optional<T>& value, T& field) {
  if (value) field = *value;
}

// Why a file that exists was not merged.
struct FileFailure {
  enum class Kind : std::uint8_t { Unreadable, Unparsable };
  Kind kind;
  std::string message;
};

// Merges one file when it exists, reads as UTF-8 and parses.
std::expected<void, FileFailure> merge_file(DaemonConfig& config, const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(platform::status(file, ec))) return {};
  const auto text = util::read_text_file(file);
  if (!text && text.error().category() == util::text_encoding_category()) {
    // Text in another encoding (PowerShell 5 writes UTF-16) was meant to be read: like
    // a file that does not parse, it is not skipped without a word.
    return std::unexpected(FileFailure{
        FileFailure::Kind::Unparsable,
        fmt::format("Failed to parse {}: {}", util::path_text(file), text.error().message())});
  }
  if (!text) {
    return std::unexpected(FileFailure{
        FileFailure::Kind::Unreadable,
        fmt::format("Failed to read {}: {}", util::path_text(file), text.error().message())});
  }
  const auto parsed = parse_toml_config(*text);
  if (!parsed) {
    return std::unexpected(
        FileFailure{FileFailure::Kind::Unparsable,
                    fmt::format("Failed to parse {}: {}", util::path_text(file), parsed.error())});
  }
  apply_toml_config(config, *parsed);
  return {};
}

// The files in the order they are merged: the system file, then the user's.
std::vector<fs::path> config_files(const fs::path& system_file,
                                   const std::optional<fs::path>& user_dir) {
  std::vector<fs::path> files{system_file};
  if (user_dir) files.push_back(*user_dir / kConfigFile);
  return files;
}

}  // namespace

DaemonConfig load_config() {
  return load_config_from(platform::system_dir() / kConfigFile, config_dir());
}

DaemonConfig load_config_from(const fs::path& system_file,
                              const std::optional<fs::path>& user_dir) {
  DaemonConfig config;
  for (const fs::path& file : config_files(system_file, user_dir)) {
    const auto merged = merge_file(config, file);
    if (!merged && merged.error().kind == FileFailure::Kind::Unparsable) {
      log::warn("tesmari::config", "{}", merged.error().message);
    }
  }
  return config;
}

std::expected<DaemonConfig, std::string> load_config_strictly() {
  return load_config_strictly_from(platform::system_dir() / kConfigFile, config_dir());
}

std::expected<DaemonConfig, std::string> load_config_strictly_from(
    const fs::path& system_file, const std::optional<fs::path>& user_dir) {
  DaemonConfig config;
  for (const fs::path& file : config_files(system_file, user_dir)) {
    if (auto merged = merge_file(config, file); !merged) {
      return std::unexpected(std::move(merged.error().message));
    }
  }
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
