#include "platform/regular_file.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tesmari::platform {
namespace {

class RegularFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "regular file"; }
  std::string message(int code) const override {
    switch (static_cast<RegularFileError>(code)) {
      case RegularFileError::not_regular:
        return "not a regular file";
      case RegularFileError::too_large:
        return fmt::format("file is larger than {} MiB", kMaxRegularFileBytes >> 20);
    }
    return fmt::format("regular file error {}", code);
  }
};

}  // namespace

const std::error_category& regular_file_category() {
  static const RegularFileCategory category;
  return category;
}

std::error_code make_error_code(RegularFileError error) {
  return {static_cast<int>(error), regular_file_category()};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() > max_bytes) {
    return std::unexpected(make_error_code(RegularFileError::too_large));
  }
  // The size is only a first guess: the file may change while it is read.
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room past the limit tells a file that grew beyond it.
    if (filled == bytes.size()) {
      bytes.resize(std::min(bytes.size() * 2 + 4096, max_bytes + 1));
    }
    const auto got = file->read(std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(got.error());
    filled += *got;
    if (filled > max_bytes) {
      return std::unexpected(make_error_code(RegularFileError::too_large));
    }
    if (filled < bytes.size()) break;  // the end came first
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace tesmari::platform
