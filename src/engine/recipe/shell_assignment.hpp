#pragma once
// NAME=value assignments of launch scripts and the names they may use.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

struct ShellAssignment {
  std::string name;
  std::string value;
  friend bool operator==(const ShellAssignment&, const ShellAssignment&) = default;
};

// Whether `text` is a non-empty run of identifier characters: Unicode letters and
// numbers (alphabetic or numeric) and "_". A name may begin with a digit.
bool is_shell_identifier(std::string_view text);

// `text` without one layer of quotes when it is at least two characters long and begins
// and ends with the same quote character (single or double); otherwise unchanged.
std::string_view strip_matching_quotes(std::string_view text);

// Reads "NAME=value": the name is everything before the first "=" and must be an
// identifier; the value is the rest, trimmed of Unicode white space, with one layer of
// matching single or double quotes removed when it is at least two characters long and
// begins and ends with the same quote. Nothing else in the value is interpreted, and
// everything after the "=" belongs to it ("A=1 vllm serve m" assigns "1 vllm serve m").
std::optional<ShellAssignment> parse_assignment(std::string_view text);

}  // namespace tesmari::engine::recipe
