#include "config/install_meta.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"
#include "util/toml/record.hpp"
#include "util/utf8.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {
namespace toml = util::toml;
using toml::Field;
using toml::read_member;

constexpr Field<WindowsInstallMeta> kInstallMetaFields[] = {
    {"home", read_member<&WindowsInstallMeta::home, toml::read_string>, toml::Need::Required},
    {"config_dir", read_member<&WindowsInstallMeta::config_dir, toml::read_string>,
     toml::Need::Required},
    {"appdata", read_member<&WindowsInstallMeta::appdata, toml::read_string>},
    {"local_appdata", read_member<&WindowsInstallMeta::local_appdata, toml::read_string>},
    {"path_prepend", read_member<&WindowsInstallMeta::path_prepend, toml::read_string>},
};
constexpr toml::RecordSchema<WindowsInstallMeta> kInstallMeta{"WindowsInstallMeta",
                                                              kInstallMetaFields};

}  // namespace

std::expected<WindowsInstallMeta, std::string> parse_install_meta(std::string_view text) {
  return toml::read_document(text, kInstallMeta);
}

void apply_install_meta() {
  apply_install_meta_from(platform::system_dir() / "install.toml");
}

void apply_install_meta_from(const fs::path& file) {
  const auto text = util::read_text_file(file);
  if (!text) return;
  const auto meta = parse_install_meta(*text);
  if (!meta) return;
  platform::set_env("HOME", meta->home);
  platform::set_env("USERPROFILE", meta->home);
  if (meta->appdata) platform::set_env("APPDATA", *meta->appdata);
  if (meta->local_appdata) platform::set_env("LOCALAPPDATA", *meta->local_appdata);
  platform::set_env("TESMARI_CONFIG_DIR", meta->config_dir);
  if (!platform::get_env("HF_HOME")) {
    platform::set_env("HF_HOME",
                      util::path_text(util::utf8_path(meta->home) / ".cache" / "huggingface"));
  }
  if (meta->path_prepend && !util::is_blank(*meta->path_prepend)) {
    const std::string current = util::env_text("PATH").value_or("");
    platform::set_env("PATH", fmt::format("{}{}{}", *meta->path_prepend,
                                          platform::path_list_separator(), current));
  }
}

}  // namespace tesmari::config
