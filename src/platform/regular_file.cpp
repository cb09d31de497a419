#include "platform/regular_file.hpp"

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

}  // namespace tesmari::platform
