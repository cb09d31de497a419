#pragma once
// The report of a fault found while reading a TOML document: a syntax error of the
// reader or a record error of record.hpp, rendered as
//
//   TOML parse error at line 2, column 8
//     |
//   2 | port = "x"
//     |        ^^^
//   invalid type: string "x", expected u16
//
// The gutter is as wide as the line number plus one blank; the marker line holds as
// many blanks as the column number, then one "^" per character of the offending text
// on that line (at least one). Every line ends with a line feed. A fault without a
// place (one about the document's root table) renders as its message line alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::util::toml {

// A 1-based position in a document: the line, and the column counted in code points.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// The offending text: from `begin` up to `end` (exclusive); it may run over lines.
struct Place {
  Position begin;
  Position end;
  friend bool operator==(const Place&, const Place&) = default;
};

// One fault of a document: its message (the last line of the report) and, when known,
// where it lies.
struct Fault {
  std::string message;
  std::optional<Place> place;
  friend bool operator==(const Fault&, const Fault&) = default;
};

// Renders `fault` against the text of the document it was found in.
std::string render_report(std::string_view document, const Fault& fault);

}  // namespace tesmari::util::toml
