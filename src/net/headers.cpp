#include "net/headers.hpp"

#include <algorithm>

namespace tesmari::net {

bool header_name_equals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Differing bytes are equal only as the two cases of one ASCII letter.
    const unsigned char lower = x | 0x20;
    if (lower != (y | 0x20) || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

void Headers::append(std::string name, std::string value) {
  entries_.push_back(Entry{std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  erase(name);
  append(std::move(name), std::move(value));
}

std::size_t Headers::erase(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return header_name_equals(e.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (header_name_equals(e.name, name)) return e.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Entry& e : entries_) {
    if (header_name_equals(e.name, name)) values.push_back(e.value);
  }
  return values;
}

}  // namespace tesmari::net
