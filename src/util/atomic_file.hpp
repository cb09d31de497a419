#pragma once
// Replacing a file's content so that readers see the old or the new text, never a part.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tesmari::util {

// Writes `content` to a new temporary file in the target's folder, flushes it to disk
// and renames it over `target`. On failure the target is untouched and the temporary
// file is removed.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view content);

}  // namespace tesmari::util
