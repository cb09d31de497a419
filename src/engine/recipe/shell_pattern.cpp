/*
 * Turns glob text into a flat list of elements, one per character to match, and runs that list
 * over text as a state machine that follows every possible match at once, so a pattern with many
 * stars needs no backtracking. The add methods append to the list in call order, so quoted and
 * unquoted pieces of one word join into a single pattern. The matching methods then share one
 * loop, differing in where it starts, its direction and which reported lengths they keep. That
 * loop draws on the caller's budget, and an empty optional means the budget ran out, not that
 * nothing matched. The matching methods do not look at the supported flag, so a caller has to ask
 * for it itself.
 */
#include "engine/recipe/shell_pattern.hpp"

#include <algorithm>
#include <cctype>

namespace tesmari::engine::recipe {

bool ShellPattern::Element::accepts(unsigned char ch) const {
  switch (kind) {
    case Kind::Char:
      return static_cast<unsigned char>(c) == ch;
    case Kind::Any:
      return true;
    case Kind::Star:
      return true;
    case Kind::Class:
      break;
  }
  // A range written backwards, such as "z-a", holds no byte and so adds nothing to the class.
  bool in = std::ranges::any_of(
      ranges, [&](const auto& range) { return range.first <= ch && ch <= range.second; });
  for (const std::string& name : classes) {
    // The <cctype> functions need a value in the range of unsigned char, which `ch` already is. A
    // class name not in this list adds no characters.
    const int c = ch;
    in = in || (name == "alpha" && std::isalpha(c)) || (name == "digit" && std::isdigit(c)) ||
         (name == "alnum" && std::isalnum(c)) || (name == "upper" && std::isupper(c)) ||
         (name == "lower" && std::islower(c)) || (name == "space" && std::isspace(c)) ||
         (name == "blank" && (c == ' ' || c == '\t')) || (name == "punct" && std::ispunct(c)) ||
         (name == "xdigit" && std::isxdigit(c)) || (name == "cntrl" && std::iscntrl(c)) ||
         (name == "print" && std::isprint(c)) || (name == "graph" && std::isgraph(c)) ||
         (name == "word" && (std::isalnum(c) || c == '_'));
  }
  return in != negated;
}

void ShellPattern::add_literal(std::string_view text) {
  for (const char c : text) elements_.push_back({Element::Kind::Char, c});
}

void ShellPattern::add_pattern(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c == '@' || c == '*' || c == '+' || c == '?' || c == '!') && at + 1 < text.size() &&
        text[at + 1] == '(') {
      // Reading goes on and still appends elements, but they do not carry the extended meaning. An
      // escaped "\@(" does not get here, because the backslash branch steps over the "@".
      supported_ = false;
    }
    if (c == '\\' && at + 1 < text.size()) {
      elements_.push_back({Element::Kind::Char, text[++at]});
    } else if (c == '*') {
      // A run such as "**" matches what one star does, so it is kept as one; this also holds
      // across two calls. Fewer elements make each character cheaper in `run`.
      if (elements_.empty() || elements_.back().kind != Element::Kind::Star) {
        elements_.push_back({Element::Kind::Star});
      }
    } else if (c == '?') {
      elements_.push_back({Element::Kind::Any});
    } else if (c == '[') {
      Element element{Element::Kind::Class};
      std::size_t end = at + 1;
      if (end < text.size() && (text[end] == '!' || text[end] == '^')) {
        element.negated = true;
        ++end;
      }
      bool closed = false;
      // A "]" in first place, also after "!" or "^", is a member: "[]a]" accepts "]" and "a".
      for (bool first = true; end < text.size(); first = false) {
        const char member = text[end];
        if (member == ']' && !first) {
          closed = true;
          break;
        }
        if (member == '[' && end + 1 < text.size() && text[end + 1] == ':') {
          const std::size_t close = text.find(":]", end + 2);
          if (close != std::string_view::npos) {
            element.classes.emplace_back(text.substr(end + 2, close - end - 2));
            end = close + 2;
            continue;
          }
        }
        unsigned char low = static_cast<unsigned char>(member);
        if (member == '\\' && end + 1 < text.size()) low = static_cast<unsigned char>(text[++end]);
        unsigned char high = low;
        // A "-" just before "]" stands for itself: "[a-]" gives the ranges a–a and then "-"–"-",
        // while "[a-z]" gives a–z.
        if (end + 2 < text.size() && text[end + 1] == '-' && text[end + 2] != ']') {
          high = static_cast<unsigned char>(text[end + 2]);
          end += 2;
        }
        element.ranges.emplace_back(low, high);
        ++end;
      }
      if (closed) {
        elements_.push_back(std::move(element));
        at = end;
      } else {
        // With no closing "]" the "[" is a plain character. `at` has not moved, so what follows is
        // read again as pattern text: "[a*" becomes "[", "a" and a star.
        elements_.push_back({Element::Kind::Char, c});
      }
    } else {
      elements_.push_back({Element::Kind::Char, c});
    }
  }
}

// State n means that the first n elements have matched, so state `count` is a full match. Returns
// false only when the budget runs out; a stop asked for by `accepted` returns true.
template <typename Accepted>
bool ShellPattern::run(std::string_view text, std::size_t start, bool backwards,
                       std::size_t& budget, Accepted accepted) const {
  const std::size_t count = elements_.size();
  const auto element = [&](std::size_t state) -> const Element& {
    return backwards ? elements_[count - 1 - state] : elements_[state];
  };
  std::vector<char> active(count + 1, 0);
  std::vector<char> next(count + 1, 0);
  // A star may match nothing, so its state also opens the next one. One ascending pass is enough,
  // as each state is set before it is visited.
  const auto close = [&](std::vector<char>& states) {
    for (std::size_t state = 0; state < count; ++state) {
      if (states[state] && element(state).kind == Element::Kind::Star) states[state + 1] = 1;
    }
  };
  active[0] = 1;
  close(active);
  const std::size_t length = backwards ? start : text.size() - start;
  for (std::size_t consumed = 0;; ++consumed) {
    // Lengths are reported in rising order, from 0, before the next character is paid for.
    if (active[count] && !accepted(consumed)) return true;
    if (consumed == length) return true;
    if (budget < count + 1) return false;
    budget -= count + 1;
    const auto ch =
        static_cast<unsigned char>(backwards ? text[start - 1 - consumed] : text[start + consumed]);
    std::ranges::fill(next, 0);
    bool any = false;
    for (std::size_t state = 0; state < count; ++state) {
      if (!active[state]) continue;
      const Element& here = element(state);
      if (here.kind == Element::Kind::Star) {
        next[state] = 1;
        any = true;
      } else if (here.accepts(ch)) {
        next[state + 1] = 1;
        any = true;
      }
    }
    if (!any) return true;
    close(next);
    active.swap(next);
  }
}

std::optional<bool> ShellPattern::matches(std::string_view text, std::size_t& budget) const {
  bool whole = false;
  // Since the callback never stops the run, `whole` ends up telling of the longest match: "a*"
  // over "abc" reports 1, 2 and 3, and the last sets it to true.
  if (!run(text, 0, false, budget, [&](std::size_t length) {
        whole = length == text.size();
        return true;
      })) {
    return std::nullopt;
  }
  return whole;
}

std::optional<std::ptrdiff_t> ShellPattern::edge(std::string_view text, bool longest,
                                                 bool backwards, std::size_t& budget) const {
  std::ptrdiff_t found = -1;
  if (!run(text, backwards ? text.size() : 0, backwards, budget, [&](std::size_t length) {
        found = static_cast<std::ptrdiff_t>(length);
        return longest;
      })) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::ptrdiff_t> ShellPattern::prefix(std::string_view text, bool longest,
                                                   std::size_t& budget) const {
  return edge(text, longest, false, budget);
}

std::optional<std::ptrdiff_t> ShellPattern::suffix(std::string_view text, bool longest,
                                                   std::size_t& budget) const {
  return edge(text, longest, true, budget);
}

std::optional<std::pair<std::size_t, std::size_t>> ShellPattern::find(std::string_view text,
                                                                      std::size_t from,
                                                                      std::size_t& budget) const {
  // The end of the text is tried too, since a pattern that can match nothing matches there with
  // length 0. All starts draw on the same budget.
  for (std::size_t start = from; start <= text.size(); ++start) {
    std::ptrdiff_t found = -1;
    if (!run(text, start, false, budget, [&](std::size_t length) {
          found = static_cast<std::ptrdiff_t>(length);
          return true;
        })) {
      return std::nullopt;
    }
    if (found >= 0) return std::pair{start, static_cast<std::size_t>(found)};
  }
  return std::pair{std::string_view::npos, std::size_t{0}};
}

}  // namespace tesmari::engine::recipe
