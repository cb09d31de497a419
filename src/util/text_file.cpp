#include "util/text_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "util/utf8.hpp"

namespace tesmari::util {
namespace {

std::error_code last_error() {
  if (errno != 0) return {errno, std::generic_category()};
  return std::make_error_code(std::errc::io_error);
}

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(last_error());
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(last_error());
  return text;
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (text && !is_valid_utf8(*text)) {
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return text;
}

}  // namespace tesmari::util
