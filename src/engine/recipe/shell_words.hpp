#pragma once
// Words of a launch-script line: splitting a line into words and quoting a word back
// into command text. Neither is a shell: splitting knows single and double quotes and
// nothing else (no escapes, no expansion), so an imported script reads the same way
// every time.

#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

// Splits at TAB and SPACE outside quotes. A single or double quote toggles its kind of
// quoting unless it stands inside the other kind, and is not copied; a separator outside
// quotes ends the word and clears both kinds. Backslashes, line feeds and carriage
// returns are ordinary characters; an unclosed quote runs to the end. Empty words
// (also a quoted '' or "") are never returned.
std::vector<std::string> shell_split(std::string_view text);

// A text that `shell_split` reads back as `word` for every non-empty word without a
// single quote: unchanged when the word is made only of ASCII letters, digits and
// "._/:=-"; '' for the empty word; otherwise the word in single quotes with each single
// quote written '\'' (which `shell_split` does not read back: pass word lists, not
// rebuilt text, where such words can occur).
std::string shell_quote(std::string_view word);

}  // namespace tesmari::engine::recipe
