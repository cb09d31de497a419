#pragma once
// The long string tokens of a checked JSON text, noted while it was checked: where each
// one ends and whether it holds an escape, so that a reader of the text steps over one
// without reading its bytes again.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tesmari::daemon::proxy {

class LongStringIndex {
 public:
  // Shorter tokens are not noted: reading them costs less than looking them up.
  static constexpr std::size_t kShortest = 1024;

  struct Entry {
    std::string_view token;  // quotes included
    bool escaped = false;    // holds a backslash escape
  };

  // Notes `token`, which starts after every token noted before it, when it is long.
  void note(std::string_view token, bool escaped) {
    if (token.size() >= kShortest) entries_.push_back({.token = token, .escaped = escaped});
  }
  // The noted token that starts at `start`; null when none does.
  const Entry* find(const char* start) const {
    return entries_.empty() ? nullptr : find_noted(start);
  }

 private:
  const Entry* find_noted(const char* start) const;

  std::vector<Entry> entries_;  // in text order
};

}  // namespace tesmari::daemon::proxy
