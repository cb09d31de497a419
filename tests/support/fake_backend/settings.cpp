#include "settings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace fake_backend {

Settings::Settings(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) continue;
    arg.remove_prefix(2);
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      flags_[std::string(arg.substr(0, eq))] = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
      flags_[std::string(arg)] = argv[++i];
    } else {
      flags_[std::string(arg)] = "";
    }
  }
}

std::string Settings::host() const {
  const auto it = flags_.find("host");
  return it == flags_.end() ? "127.0.0.1" : it->second;
}

std::uint16_t Settings::port() const {
  const auto it = flags_.find("port");
  return it == flags_.end() ? 8080 : static_cast<std::uint16_t>(std::stoul(it->second));
}

std::optional<std::string> Settings::get(const std::string& name) const {
  if (const auto it = flags_.find("fake-" + name); it != flags_.end()) return it->second;
  std::string variable = "FAKE_BACKEND_" + name;
  std::ranges::transform(variable, variable.begin(),
                         [](unsigned char c) { return c == '-' ? '_' : std::toupper(c); });
  if (const char* value = std::getenv(variable.c_str())) return std::string(value);
  return std::nullopt;
}

bool Settings::is_on(const std::string& name) const {
  const auto value = get(name);
  return value && *value != "0" && *value != "false";
}

std::optional<std::uint64_t> Settings::number(const std::string& name) const {
  const auto value = get(name);
  if (!value || value->empty()) return std::nullopt;
  return std::stoull(*value);
}

std::uint64_t Settings::number(const std::string& name, std::uint64_t fallback) const {
  return number(name).value_or(fallback);
}

std::string Settings::text(const std::string& name, const std::string& fallback) const {
  return get(name).value_or(fallback);
}

}  // namespace fake_backend
