#pragma once
// The glob patterns of bash ("*", "?", "[…]") that `case`, "[[ A == B ]]" and the
// parameter expansions ${X#…}, ${X%…} and ${X/…/…} match against, built from a word
// whose quoted characters match only themselves. Characters are bytes: launch scripts
// match paths and flags, written in ASCII.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmari::engine::recipe {

class ShellPattern {
 public:
  // Appends characters that match only themselves.
  void add_literal(std::string_view text);
  // Appends pattern text as written outside quotes: "*", "?", "[…]" and a backslash
  // that escapes the character after it. An extended pattern ("@(…)", "+(…)", …) makes
  // the pattern one the import cannot evaluate.
  void add_pattern(std::string_view text);
  bool supported() const { return supported_; }
  bool empty() const { return elements_.empty(); }

  // The matching costs a step per character and pattern element it weighs; each call
  // gives up (nothing) once `budget` runs out, and takes what it used from it.
  std::optional<bool> matches(std::string_view text, std::size_t& budget) const;
  // The length of the shortest or longest start (end) of `text` that the pattern
  // matches; -1 inside the optional when none does.
  std::optional<std::ptrdiff_t> prefix(std::string_view text, bool longest,
                                       std::size_t& budget) const;
  std::optional<std::ptrdiff_t> suffix(std::string_view text, bool longest,
                                       std::size_t& budget) const;
  // The first place, from `from` on, where the pattern matches, as (start, length) with
  // the longest length there; (npos, 0) when it matches nowhere.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from,
                                                          std::size_t& budget) const;

 private:
  struct Element {
    enum class Kind : unsigned char { Char, Any, Star, Class } kind = Kind::Char;
    char c = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges = {};  // of a class
    std::vector<std::string> classes = {};                             // "alpha", "digit", ...
    bool accepts(unsigned char ch) const;
  };
  // The shortest or longest start of `text` (its end when `backwards`) that matches.
  std::optional<std::ptrdiff_t> edge(std::string_view text, bool longest, bool backwards,
                                     std::size_t& budget) const;
  // Runs the pattern (reversed when `backwards`) over `text` from `start` and tells each
  // length after which it has matched, until it cannot match any more.
  template <typename Accepted>
  bool run(std::string_view text, std::size_t start, bool backwards, std::size_t& budget,
           Accepted accepted) const;

  std::vector<Element> elements_;
  bool supported_ = true;
};

}  // namespace tesmari::engine::recipe
