#pragma once
// What the vLLM grant learns from a program file and its path: the script's first line,
// whether it runs under the system Python, and whose home folder it was installed in.

#include <filesystem>
#include <optional>
#include <string>

namespace tesmari::cli::doctor {

// The file's first line (up to the first line feed, a carriage return before it
// dropped); nothing when the file cannot be read as UTF-8 text or is empty.
std::optional<std::string> first_line(const std::filesystem::path& file);

// Whether the first line begins with "#!/usr/bin/python" or "#!/usr/local/bin/python".
bool runs_system_python(const std::filesystem::path& file);

// `home_root` joined with the first component of `path` below it: the home folder of
// the user whose files these are; nothing for a path outside the home root.
std::optional<std::filesystem::path> owner_home(const std::filesystem::path& path,
                                                const std::filesystem::path& home_root);

}  // namespace tesmari::cli::doctor
