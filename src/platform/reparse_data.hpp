#pragma once
// The target of a Windows symbolic link or junction, read from the reparse data that
// FSCTL_GET_REPARSE_POINT gives for it: bytes in, UTF-16 text out, so that every build
// compiles and tests it; platform::link_target reads the data on Windows.

#include <optional>
#include <span>
#include <string>

namespace tesmari::platform {

// What the reparse data `data` says a link leads to: the target of a symbolic link as the
// link holds it when it is relative to the link's folder; an absolute one, and a
// junction's, in the form a program names it ("C:\x", "\\server\share\x") rather than the
// system's own ("\??\C:\x", "\??\UNC\server\share\x"). Nothing for other reparse points,
// for a target that no such path names (a volume without a drive letter), and for data
// cut short.
std::optional<std::u16string> reparse_link_target(std::span<const unsigned char> data);

}  // namespace tesmari::platform
