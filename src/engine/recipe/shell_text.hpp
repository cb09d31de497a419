#pragma once
// The texts an import of a launch script makes: what bash would make of a word or a
// value, except where it depends on what only a run of the script knows (a variable the
// script never sets, the output of a command). There the text holds the reference as the
// script wrote it ("$PORT", "$(nproc)"), and the text says where, so that whoever uses
// it can name the reference instead of passing it on as if bash had given it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

struct ShellText {
  // A run of `text` that holds a reference as written.
  struct Span {
    std::size_t begin = 0;
    std::size_t size = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  std::string text;
  std::vector<Span> unknowns;  // ascending, disjoint

  ShellText() = default;
  // A text that holds no reference.
  explicit ShellText(std::string known) : text(std::move(known)) {}
  // The reference `as_written`, whose value only a run of the script knows.
  static ShellText unknown(std::string_view as_written);

  bool known() const { return unknowns.empty(); }
  void append(const ShellText& other);
  void append(std::string_view known_text) { text.append(known_text); }
  // The part [begin, begin + size) of the text, with the references that lie in it;
  // a reference cut by either end counts as one in the part too.
  ShellText slice(std::size_t begin, std::size_t size) const;
  // The references, as written, in order.
  std::vector<std::string_view> unknown_texts() const;
  // Whether [begin, begin + size) overlaps a reference.
  bool touches_unknown(std::size_t begin, std::size_t size) const;

  friend bool operator==(const ShellText&, const ShellText&) = default;
};

// A value held by a variable, shared by every word and variable that takes it whole, so
// that a script that uses a long value on many lines never copies it line by line.
struct ShellValue {
  ShellText text;
  bool has_blank = false;  // holds a space, tab or line feed (what a default IFS splits at)
};
using ShellValuePtr = std::shared_ptr<const ShellValue>;

ShellValuePtr make_shell_value(ShellText text);

}  // namespace tesmari::engine::recipe
