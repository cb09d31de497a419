#pragma once
// Reading a described record (record_fields.hpp) from a form-urlencoded query string:
// pairs split at "&" and the first "=", "+" read as a space, percent escapes decoded and
// the result read as UTF-8 (bad bytes become U+FFFD). Keys the record does not define
// are ignored; a defined key given twice is refused ("duplicate field `x`"); numbers are
// decimal integers without sign that fit in 64 bits.
//
// Member types: std::string, std::uint64_t, and std::optional of these.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/record_fields.hpp"

namespace tesmari::net {

std::expected<void, std::string> read_query_value(std::string_view text, std::string& out);
std::expected<void, std::string> read_query_value(std::string_view text, std::uint64_t& out);

template <typename T>
std::expected<void, std::string> read_query_value(std::string_view text, std::optional<T>& out) {
  T value{};
  if (auto read = read_query_value(text, value); !read) return read;
  out = std::move(value);
  return {};
}

// Walks the pairs of `query` (none: no pairs) for the given fields, handing each value
// of a defined key to `read_field(i, value)`; checks duplicates and absent Required keys.
using QueryFieldReader =
    std::function<std::expected<void, std::string>(std::size_t, std::string_view)>;
std::expected<void, std::string> read_query_fields(std::optional<std::string_view> query,
                                                   std::span<const FieldShape> fields,
                                                   const QueryFieldReader& read_field);

// The record from a query string; the error is the reader's message
// ("missing field `path`", "invalid digit found in string").
template <DescribedRecord Record>
std::expected<Record, std::string> read_query_record(std::optional<std::string_view> query) {
  Record record{};
  static constexpr auto kShapes = field_shapes<Record>();
  auto read =
      read_query_fields(query, kShapes, [&record](std::size_t index, std::string_view value) {
        return visit_field<Record, std::expected<void, std::string>>(
            record, index, [value](auto& member) { return read_query_value(value, member); });
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

}  // namespace tesmari::net
