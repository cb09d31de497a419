#pragma once
// An HTTP header list: entries keep the order in which they were added, repeated names
// stay separate entries, and lookups compare names without regard to ASCII case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::net {

// Whether two names of the same length are equal, ignoring ASCII letter case.
bool same_length_header_names_equal(std::string_view a, std::string_view b) noexcept;
// Whether two header names are equal, ignoring ASCII letter case. Inline, so that names of
// another length (most of those compared) are told apart without a call.
inline bool header_name_equals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_length_header_names_equal(a, b);
}
// Whether `text` holds CR, LF or NUL: written into a head, it would end the line early.
bool breaks_header_line(std::string_view text) noexcept;

class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  // Adds an entry after the existing ones, also when the name is already present.
  void append(std::string name, std::string value);
  // Removes every entry with this name, then appends one.
  void set(std::string name, std::string value);
  // Removes every entry with this name; returns how many were removed.
  std::size_t erase(std::string_view name);
  // Makes room for `count` entries in all.
  void reserve(std::size_t count) { entries_.reserve(count); }

  // The first value of this name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of this name, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tesmari::net
