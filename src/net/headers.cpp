#include "net/headers.hpp"

#include <algorithm>

namespace tesmari::net {

namespace {

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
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
