#include "config/toml_config.hpp"

#include "util/toml/record.hpp"

namespace tesmari::config {
namespace {
namespace toml = util::toml;
using toml::Field;
using toml::read_member;
using toml::RecordSchema;

constexpr Field<RuntimeConfig> kRuntimeFields[] = {
    {"path", read_member<&RuntimeConfig::path, toml::read_string>, toml::Need::Required},
    {"args", read_member<&RuntimeConfig::args, toml::read_string_list>, toml::Need::Defaulted},
};
constexpr RecordSchema<RuntimeConfig> kRuntime{"RuntimeConfig", kRuntimeFields};

constexpr Field<TomlDaemon> kDaemonFields[] = {
    {"port", read_member<&TomlDaemon::port, toml::read_u16>},
    {"vllm_port", read_member<&TomlDaemon::vllm_port, toml::read_u16>},
    {"host", read_member<&TomlDaemon::host, toml::read_string>},
    {"keepalive_secs", read_member<&TomlDaemon::keepalive_secs, toml::read_u64>},
    {"auto_load", read_member<&TomlDaemon::auto_load, toml::read_bool>},
    {"auto_evict", read_member<&TomlDaemon::auto_evict, toml::read_bool>},
    {"verbose", read_member<&TomlDaemon::verbose, toml::read_bool>},
};
constexpr RecordSchema<TomlDaemon> kDaemon{"TomlDaemon", kDaemonFields};

constexpr Field<TomlTimeouts> kTimeoutsFields[] = {
    {"health_check_secs", read_member<&TomlTimeouts::health_check_secs, toml::read_u64>},
    {"health_check_interval_ms",
     read_member<&TomlTimeouts::health_check_interval_ms, toml::read_u64>},
};
constexpr RecordSchema<TomlTimeouts> kTimeouts{"TomlTimeouts", kTimeoutsFields};

constexpr Field<TomlPaths> kPathsFields[] = {
    {"vllm", read_member<&TomlPaths::vllm, toml::read_string>},
    {"llama-server", read_member<&TomlPaths::llama_server, toml::read_string>},
};
constexpr RecordSchema<TomlPaths> kPaths{"TomlPaths", kPathsFields};

constexpr Field<TomlSecurity> kSecurityFields[] = {
    {"allow_custom_binaries", read_member<&TomlSecurity::allow_custom_binaries, toml::read_bool>},
};
constexpr RecordSchema<TomlSecurity> kSecurity{"TomlSecurity", kSecurityFields};

constexpr Field<TomlIntegrations> kIntegrationsFields[] = {
    {"comfyui_url", read_member<&TomlIntegrations::comfyui_url, toml::read_string>},
};
constexpr RecordSchema<TomlIntegrations> kIntegrations{"TomlIntegrations", kIntegrationsFields};

// "runtimes": a table of runtime names, each read as a RuntimeConfig.
std::expected<RuntimeMap, toml::Fault> read_runtimes(const ::toml::node& value) {
  const auto* table = value.as_table();
  if (table == nullptr) return std::unexpected(toml::invalid_type(value, "a map"));
  RuntimeMap runtimes;
  for (const toml::Entry& entry : toml::entries_in_document_order(*table)) {
    auto runtime = toml::read_record(*entry.value, kRuntime);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    runtimes.emplace(entry.key, std::move(*runtime));
  }
  return runtimes;
}

constexpr Field<TomlConfig> kConfigFields[] = {
    {"daemon", read_member<&TomlConfig::daemon, toml::read_nested<kDaemon>>},
    {"timeouts", read_member<&TomlConfig::timeouts, toml::read_nested<kTimeouts>>},
    {"paths", read_member<&TomlConfig::paths, toml::read_nested<kPaths>>},
    {"runtimes", read_member<&TomlConfig::runtimes, read_runtimes>},
    {"security", read_member<&TomlConfig::security, toml::read_nested<kSecurity>>},
    {"integrations", read_member<&TomlConfig::integrations, toml::read_nested<kIntegrations>>},
};
constexpr RecordSchema<TomlConfig> kConfig{"TomlConfig", kConfigFields};

}  // namespace

std::expected<TomlConfig, std::string> parse_toml_config(std::string_view text) {
  return toml::read_document(text, kConfig);
}

}  // namespace tesmari::config
