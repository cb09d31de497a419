#include "util/path_text.hpp"

#include "platform/platform.hpp"
#include "util/utf8.hpp"

namespace tesmari::util {

std::string path_text(const std::filesystem::path& path) {
  return to_valid_utf8(platform::path_bytes(path));
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  std::string text = platform::path_bytes(path);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::filesystem::path utf8_path(std::string_view text) {
  return platform::path_from_bytes(text);
}

}  // namespace tesmari::util
