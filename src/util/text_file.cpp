#include "util/text_file.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/regular_file.hpp"
#include "util/utf8.hpp"

namespace tesmari::util {
namespace {

class TextEncodingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "text encoding"; }
  std::string message(int code) const override {
    switch (static_cast<TextEncodingError>(code)) {
      case TextEncodingError::utf16_little_endian:
        return "the file is UTF-16 (little-endian) text, not UTF-8; save it as UTF-8";
      case TextEncodingError::utf16_big_endian:
        return "the file is UTF-16 (big-endian) text, not UTF-8; save it as UTF-8";
    }
    return fmt::format("text encoding error {}", code);
  }
};

// The encoding that a byte order mark other than UTF-8's announces. Neither mark can
// start valid UTF-8 (0xFF and 0xFE never occur in it), so no UTF-8 file is taken for one.
std::optional<TextEncodingError> foreign_byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return TextEncodingError::utf16_little_endian;
  if (bytes.starts_with("\xFE\xFF")) return TextEncodingError::utf16_big_endian;
  return std::nullopt;
}

}  // namespace

const std::error_category& text_encoding_category() {
  static const TextEncodingCategory category;
  return category;
}

std::error_code make_error_code(TextEncodingError error) {
  return {static_cast<int>(error), text_encoding_category()};
}

std::string text_file_bytes(std::string_view text, ByteOrderMark mark) {
  if (mark == ByteOrderMark::Absent) return std::string(text);
  std::string bytes(kUtf8ByteOrderMark);
  bytes += text;
  return bytes;
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  return platform::read_regular_file(path);
}

std::expected<EditableText, std::error_code> read_editable_text_file(
    const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (const auto encoding = foreign_byte_order_mark(*bytes)) {
    return std::unexpected(make_error_code(*encoding));
  }
  EditableText file;
  if (bytes->starts_with(kUtf8ByteOrderMark)) {
    file.mark = ByteOrderMark::Present;
    bytes->erase(0, kUtf8ByteOrderMark.size());
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  file.text = std::move(*bytes);
  return file;
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto file = read_editable_text_file(path);
  if (!file) return std::unexpected(file.error());
  return std::move(file->text);
}

}  // namespace tesmari::util
