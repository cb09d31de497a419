#pragma once
// Words of a launch-script line: splitting a line into words and quoting a word back
// into command text. Neither is a shell: splitting knows single and double quotes and
// the escapes a shell honours inside double quotes, nothing else (no expansion), so an
// imported script reads the same way every time.

#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

// One word of a line, and how many of its first characters stood outside quotes, so
// that a caller can tell an operator such as "&" or ">" from the same text written in
// quotes (">log" and ">\"$LOG\"" begin with a redirection, "\">\"" does not).
struct ShellWord {
  std::string text;
  std::size_t unquoted_prefix = 0;
  bool is_unquoted() const { return unquoted_prefix == text.size(); }
  friend bool operator==(const ShellWord&, const ShellWord&) = default;
};

// Splits at TAB and SPACE outside quotes. A single or double quote toggles its kind of
// quoting unless it stands inside the other kind, and is not copied; a separator outside
// quotes ends the word and clears both kinds. Inside double quotes a backslash before
// '"', '\', '$' or '`' gives that character alone (as in a shell, so "{\"a\": 1}" is the
// JSON {"a": 1}); every other backslash, and every backslash outside double quotes, is
// an ordinary character (C:\models\a.gguf stays as written). Line feeds and carriage
// returns are ordinary characters; an unclosed quote runs to the end. Empty words (also
// a quoted '' or "") are never returned.
std::vector<ShellWord> shell_words(std::string_view text);

// The texts of `shell_words`.
std::vector<std::string> shell_split(std::string_view text);

// A text that `shell_split` reads back as `word` for every non-empty word without a
// single quote: unchanged when the word is made only of ASCII letters, digits and
// "._/:=-"; '' for the empty word; otherwise the word in single quotes with each single
// quote written '\'' (which `shell_split` does not read back: pass word lists, not
// rebuilt text, where such words can occur).
std::string shell_quote(std::string_view word);

}  // namespace tesmari::engine::recipe
