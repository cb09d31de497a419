#include "util/text_file.hpp"

#include "platform/regular_file.hpp"
#include "util/utf8.hpp"

namespace tesmari::util {

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  return platform::read_regular_file(path);
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (text && !is_valid_utf8(*text)) {
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

}  // namespace tesmari::util
