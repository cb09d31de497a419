#pragma once
// Values named in error messages ("invalid type: string \"x\", expected ...").

#include <string>
#include <string_view>

namespace tesmari::util {

// `text` in double quotes with quotes, backslashes, tab, CR, LF and NUL escaped with a
// backslash, and other C0/C1 control characters and DEL as `\u{hex}`.
std::string debug_quoted(std::string_view text);

}  // namespace tesmari::util
