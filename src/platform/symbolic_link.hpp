#pragma once
// Symbolic links as the system shows them. The C++ library cannot tell on every system:
// libstdc++'s std::filesystem of mingw-w64 takes every entry for what it leads to, so a
// link there never shows as one. Declared here and implemented in posix/ and windows/.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tesmari::platform {

// What the entry `entry` is, its last component not followed: a link, with the target it
// names (as the link holds it: relative to the link's directory, or absolute), or no link
// (nothing). Fails with the system's error when the entry cannot be looked at (it does
// not exist) or a link's target cannot be read.
//
// POSIX: lstat and readlink. Windows: a symbolic link or a junction, read from its reparse
// data (FSCTL_GET_REPARSE_POINT); other reparse points, a folder where a volume is mounted
// among them, are no links. Where the system marks an entry as a reparse point but gives
// no reparse data for it (Wine shows a Linux link to a directory so), the target is where
// the entry leads in the end (GetFinalPathNameByHandleW), every further link followed. A
// link that the system does not mark (Wine's Linux link to a file) is no link, and one
// whose target is missing may not show at all.
std::expected<std::optional<std::filesystem::path>, std::error_code> link_target(
    const std::filesystem::path& entry);

}  // namespace tesmari::platform
