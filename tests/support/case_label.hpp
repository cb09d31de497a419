#pragma once
// One-line labels for table-driven test cases, so that test names stay readable.

#include <string>
#include <string_view>

namespace tesmari::test_support {

// `text` on one line: line feeds, carriage returns and tabs as \n, \r and \t.
inline std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tesmari::test_support
