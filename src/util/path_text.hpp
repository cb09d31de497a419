#pragma once
// Paths and UTF-8 text, both ways: for messages, for names taken from file names and for
// paths written in recipes and the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::util {

// The path's display form: UTF-8, with whatever is not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path's UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path named by UTF-8 text (the text's bytes on POSIX, its UTF-16 form on Windows,
// where text that is not valid UTF-8 gives U+FFFD in place of each faulty sequence).
std::filesystem::path utf8_path(std::string_view text);

}  // namespace tesmari::util
