/*
 * Turns one parsed word into the words its unquoted braces stand for. expand_braces flattens the
 * word into units, one for each unquoted character and one for each quoted or expanded part.
 * expand then rewrites the first usable brace and recurses on each alternative joined to the text
 * behind it, and word_of folds the results back into literals and parts. The units point into the
 * input word, which must outlive the expansion, and a shared Limits bounds nesting and results.
 */
#include "engine/recipe/shell_braces.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/recipe/shell_lexer.hpp"

namespace tesmari::engine::recipe {
namespace {

// A character written outside quotes (which braces may structure), or a part that braces
// never look into: quoted text, an expansion.
struct Unit {
  char c = 0;
  const ShellWordPart* part = nullptr;
  bool is(char wanted) const { return part == nullptr && c == wanted; }
};
using Units = std::vector<Unit>;

// words caps the results of each expand call that rewrites a brace; depth counts the active
// recursion and is lowered only on success, since a failure ends the whole expansion.
struct Limits {
  std::size_t words;
  std::size_t depth = 0;
};

// The whole text must be a decimal number: from_chars stops at the first foreign character, so
// "3x" leaves end short of the text's end and is rejected.
std::optional<std::int64_t> sequence_bound(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The items of "{x..y}" or "{x..y..step}" (numbers or single letters); nothing when
// `inner` is no sequence, or one of more than `limit` items (with `too_many` set).
std::optional<std::vector<std::string>> sequence(const Units& inner, std::size_t limit,
                                                 bool& too_many) {
  std::string text;
  for (const Unit& unit : inner) {
    if (unit.part != nullptr) return std::nullopt;
    text += unit.c;
  }
  const std::size_t dots = text.find("..");
  if (dots == std::string::npos) return std::nullopt;
  const std::string first = text.substr(0, dots);
  std::string last = text.substr(dots + 2);
  std::int64_t step = 1;
  if (const std::size_t more = last.find(".."); more != std::string::npos) {
    const auto increment = sequence_bound(std::string_view(last).substr(more + 2));
    if (!increment) return std::nullopt;
    // The direction comes from the bounds, so only the size of the step counts: -2 acts as 2, and
    // 0 acts as 1, which keeps the loop below advancing.
    step = *increment == 0 ? 1 : (*increment < 0 ? -*increment : *increment);
    last.resize(more);
  }
  std::vector<std::string> items;
  const auto a = sequence_bound(first);
  const auto b = sequence_bound(last);
  if (a && b) {
    const auto span = static_cast<std::uint64_t>(*a < *b ? *b - *a : *a - *b);
    // The count is worked out before any item is built: {1..10..4} has span 9, and 9 / 4 + 1 gives
    // 3 items, 1, 5 and 9.
    if (span / static_cast<std::uint64_t>(step) + 1 > limit) {
      too_many = true;
      return std::nullopt;
    }
    const auto padded = [](std::string_view number) {
      const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
      return digits.size() > 1 && digits.front() == '0';
    };
    // A leading zero in either bound pads the items to the longer bound, sign included: {08..10}
    // gives 08, 09, 10 and {-01..1} gives -01, 000, 001.
    const std::size_t width =
        padded(first) || padded(last) ? std::max(first.size(), last.size()) : 0;
    for (std::int64_t value = *a;; value += *a < *b ? step : -step) {
      if ((*a < *b && value > *b) || (*a > *b && value < *b)) break;
      std::string item = std::to_string(value < 0 ? -value : value);
      const std::size_t sign = value < 0 ? 1 : 0;
      if (item.size() + sign < width) item.insert(0, width - item.size() - sign, '0');
      if (value < 0) item.insert(0, 1, '-');
      items.push_back(std::move(item));
      // Leaving at the exact last bound also ends a range with equal bounds, which neither
      // comparison above would stop.
      if (value == *b) break;
    }
    return items;
  }
  if (first.size() == 1 && last.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0])) &&
      std::isalpha(static_cast<unsigned char>(last[0]))) {
    const int from = static_cast<unsigned char>(first[0]);
    const int to = static_cast<unsigned char>(last[0]);
    for (int c = from;; c += from < to ? static_cast<int>(step) : -static_cast<int>(step)) {
      if ((from < to && c > to) || (from > to && c < to)) break;
      items.emplace_back(1, static_cast<char>(c));
      if (c == to) break;
    }
    return items;
  }
  return std::nullopt;
}

// Expands the first brace of `units` that is one, and what follows it; `out` gets the
// results. False when they would be too many (or nest too deep).
bool expand(const Units& units, Limits& limits, std::vector<Units>& out) {
  if (++limits.depth > kMaxShellNesting) return false;
  for (std::size_t open = 0; open < units.size(); ++open) {
    if (!units[open].is('{')) continue;
    std::size_t depth = 0;
    std::vector<std::size_t> commas;
    std::size_t close = 0;
    // close can use 0 for "not found" because a closing brace stands behind open. Commas count
    // only at depth 0: in {a,{b,c}} the outer brace records one comma.
    for (std::size_t at = open + 1; at < units.size() && close == 0; ++at) {
      if (units[at].is('{')) {
        ++depth;
      } else if (units[at].is('}')) {
        if (depth == 0) {
          close = at;
        } else {
          --depth;
        }
      } else if (units[at].is(',') && depth == 0) {
        commas.push_back(at);
      }
    }
    // An unclosed brace stays as text and the scan goes on: "{a{b,c}" still gives "{ab" and "{ac".
    if (close == 0) continue;
    std::vector<Units> alternatives;
    if (!commas.empty()) {
      std::size_t start = open + 1;
      // The closing brace serves as a last comma, so the loop also cuts the final alternative; an
      // empty one, as in {a,}, is kept.
      commas.push_back(close);
      for (const std::size_t comma : commas) {
        alternatives.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(start),
                                  units.begin() + static_cast<std::ptrdiff_t>(comma));
        start = comma + 1;
      }
    } else {
      bool too_many = false;
      const Units inner(units.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                        units.begin() + static_cast<std::ptrdiff_t>(close));
      const auto items = sequence(inner, limits.words, too_many);
      if (too_many) return false;
      if (!items) continue;
      for (const std::string& item : *items) {
        Units alternative;
        for (const char c : item) alternative.push_back({c, nullptr});
        alternatives.push_back(std::move(alternative));
      }
    }
    const Units prefix(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(open));
    for (const Units& alternative : alternatives) {
      // Recursing on the alternative plus the remainder expands nested and later braces alike and
      // keeps bash's order: a{b,c}{1,2} gives ab1, ab2, ac1, ac2. The prefix has been scanned
      // already and is only put back in front.
      Units rest = alternative;
      rest.insert(rest.end(), units.begin() + static_cast<std::ptrdiff_t>(close) + 1, units.end());
      std::vector<Units> expanded;
      if (!expand(rest, limits, expanded)) return false;
      for (Units& tail : expanded) {
        if (out.size() >= limits.words) return false;
        Units whole = prefix;
        whole.insert(whole.end(), tail.begin(), tail.end());
        out.push_back(std::move(whole));
      }
    }
    --limits.depth;
    return true;
  }
  out.push_back(units);
  --limits.depth;
  return true;
}

ShellWord word_of(const Units& units, std::size_t offset) {
  ShellWord word;
  word.offset = offset;
  for (const Unit& unit : units) {
    if (unit.part != nullptr) {
      word.parts.push_back(*unit.part);
      continue;
    }
    auto* last = word.parts.empty() ? nullptr : std::get_if<ShellLiteral>(&word.parts.back());
    if (last != nullptr && !last->quoted) {
      last->text += unit.c;
    } else {
      word.parts.emplace_back(ShellLiteral{std::string(1, unit.c), false});
    }
  }
  return word;
}

}  // namespace

std::optional<std::vector<ShellWord>> expand_braces(const ShellWord& word, std::size_t limit) {
  bool any = false;
  Units units;
  for (const ShellWordPart& part : word.parts) {
    const auto* literal = std::get_if<ShellLiteral>(&part);
    if (literal == nullptr || literal->quoted) {
      units.push_back({0, &part});
      continue;
    }
    for (const char c : literal->text) {
      any = any || c == '{';
      units.push_back({c, nullptr});
    }
  }
  if (!any || word.array) return std::vector<ShellWord>{word};
  Limits limits{limit};
  std::vector<Units> expanded;
  if (!expand(units, limits, expanded)) return std::nullopt;
  std::vector<ShellWord> words;
  words.reserve(expanded.size());
  for (const Units& each : expanded) words.push_back(word_of(each, word.offset));
  return words;
}

}  // namespace tesmari::engine::recipe
