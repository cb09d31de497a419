#pragma once
// Reading environment variables as text.

#include <optional>
#include <string>

namespace tesmari::util {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The variable's value with Unicode white space trimmed off both ends; nothing when it
// is unset, not valid UTF-8 or blank.
std::optional<std::string> env_non_blank(const char* name);

}  // namespace tesmari::util
