#pragma once
// The lines of a launch script as bash reads them before it splits words: continued
// lines joined, comments dropped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

// Physical lines of a script (from 1, both ends included).
struct ScriptLineSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  friend bool operator==(const ScriptLineSpan&, const ScriptLineSpan&) = default;
};

struct ScriptLine {
  std::string text;
  // The physical lines the line was read from: more than one when it continues.
  ScriptLineSpan span;
  friend bool operator==(const ScriptLine&, const ScriptLine&) = default;
};

// Cuts `text` into lines at line feeds, dropping a carriage return before each; an empty
// rest after the last line feed is no line. Outside a comment a backslash directly
// before a line feed joins the two lines with one space (only backslash and line feed:
// a backslash before a carriage return and line feed joins nothing), and a backslash
// that ends the text is dropped, as bash drops it. A "#" that begins a word outside
// quotes (at the start of the line, or after a blank, ";", "&", "|", "(" or ")") starts a
// comment that runs to the end of the physical line: its text is dropped, and a
// backslash at its end continues nothing. Quotes are followed within a line only, so
// that a "#" in quotes ("a # b", '{"#": 1}') is text; inside double quotes a backslash
// keeps the character after it from ending them. A quote left open at the end of a line
// closes there, as the word splitter reads it.
std::vector<ScriptLine> script_lines(std::string_view text);

}  // namespace tesmari::engine::recipe
