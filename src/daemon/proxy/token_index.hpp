#pragma once
// The long string tokens and the objects and arrays of a checked JSON text, noted while
// it was checked: where each one ends (and whether a string holds an escape), so that a
// reader of the text steps over one without reading its bytes again.

#include <cstddef>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace tesmari::daemon::proxy {

class TokenIndex {
 public:
  // Shorter string tokens are not noted: reading them costs less than looking them up.
  static constexpr std::size_t kShortest = 1024;
  // The same for objects and arrays, whose bytes cost more to read.
  static constexpr std::size_t kShortestContainer = 16;

  struct Entry {
    std::string_view token;  // quotes included
    bool escaped = false;    // holds a backslash escape
  };

  // Notes the string `token`, which starts after every string noted before it, when it is
  // long.
  void note(std::string_view token, bool escaped) {
    if (token.size() >= kShortest) entries_.push_back({.token = token, .escaped = escaped});
  }
  // The noted string token that starts at `start`; null when none does.
  const Entry* find(const char* start) const {
    return entries_.empty() ? nullptr : find_noted(start);
  }

  // Notes the start of an object or array, before anything inside it is noted; the
  // returned place is given to close_container at its end.
  std::size_t open_container(const char* start) {
    containers_.push_back({.start = start, .length = 0});
    return containers_.size() - 1;
  }
  // Notes the end of the object or array opened at `place`, after everything inside it.
  void close_container(std::size_t place, const char* end) {
    const std::size_t length = end - containers_[place].start;
    // Everything inside a short one is shorter still, so it is the last one noted.
    if (length < kShortestContainer) {
      containers_.pop_back();
    } else {
      containers_[place].length = length;
    }
  }
  // The length of the noted object or array that starts at `start`; 0 when none does.
  std::size_t container_length(const char* start) const {
    return containers_.empty() ? 0 : find_container_length(start);
  }

 private:
  const Entry* find_noted(const char* start) const;
  std::size_t find_container_length(const char* start) const;

  struct Container {
    const char* start;
    std::size_t length;
  };
  // Room for the containers of most bodies without a buffer of their own.
  static constexpr std::size_t kUsualContainers = 8;

  std::vector<Entry> entries_;                                              // in text order
  boost::container::small_vector<Container, kUsualContainers> containers_;  // in text order
};

}  // namespace tesmari::daemon::proxy
