#pragma once
// A marked text of a script import on one line for test expectations: what only a run of
// the script knows is shown as <as written>.

#include <string>

#include "engine/recipe/shell_text.hpp"

namespace tesmari::test_support {

inline std::string marked(const engine::recipe::ShellText& text) {
  std::string out;
  std::size_t at = 0;
  for (const engine::recipe::ShellText::Span& span : text.unknowns) {
    out +=
        text.text.substr(at, span.begin - at) + "<" + text.text.substr(span.begin, span.size) + ">";
    at = span.begin + span.size;
  }
  return out + text.text.substr(at);
}

}  // namespace tesmari::test_support
