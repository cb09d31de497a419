#pragma once
// Windows' rules for the name of a file or folder, as a pure function that every build
// compiles and tests; platform::file_name_refusal applies it where files live on Windows.
// NTFS takes "a:b" as the stream "b" of the file "a", and "CON" or "nul.toml" as a
// device, so a name that breaks these rules writes somewhere else than the name says.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::platform {

// Why `name` (one component, UTF-8) cannot be a file's name on Windows, as a clause for an
// error line; nothing when it can. Refused: a name holding one of < > : " | ? * (the
// first one is named), one ending in a dot or a space, and a device name (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9 and the superscript-digit forms, in any
// case) with or without an extension. Separators and control characters are left to the
// caller, which refuses them on every system.
std::optional<std::string> windows_file_name_refusal(std::string_view name);

}  // namespace tesmari::platform
