#pragma once
// Text from outside (clients, back-ends) made safe to show on a terminal.

#include <string>
#include <string_view>

namespace tesmari::util {

// Appends `text` to `out` with its control characters escaped: C0 controls (but line feed
// and tab) and DEL as "\x{hex}", C1 controls (U+0080 to U+009F) as "\u{hex}". Such text
// can then never move the cursor or rewrite the reader's terminal.
void append_control_escaped(std::string& out, std::string_view text);

// `text` with its control characters escaped as above.
std::string control_escaped(std::string_view text);

}  // namespace tesmari::util
