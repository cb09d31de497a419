#include "util/env.hpp"

#include "platform/platform.hpp"
#include "util/utf8.hpp"

namespace tesmari::util {

std::optional<std::string> env_text(const char* name) {
  auto value = platform::get_env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_non_blank(const char* name) {
  const auto value = env_text(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tesmari::util
