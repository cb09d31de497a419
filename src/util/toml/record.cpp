#include "util/toml/record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/debug_quoted.hpp"
#include "util/float_text.hpp"

namespace tesmari::util::toml {
namespace {

Position position_of(const ::toml::source_position& position) {
  return Position{position.line, position.column};
}

template <typename Unsigned>
std::expected<Unsigned, Fault> read_unsigned(const ::toml::node& value, std::string_view expected) {
  const auto* integer = value.as_integer();
  if (integer == nullptr) return std::unexpected(invalid_type(value, expected));
  const std::int64_t number = integer->get();
  if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
    return std::unexpected(invalid_value(value, expected));
  }
  return static_cast<Unsigned>(number);
}

}  // namespace

std::expected<::toml::table, Fault> parse_document(std::string_view text) {
  try {
    return ::toml::parse(text);
  } catch (const ::toml::parse_error& error) {
    const Position at = position_of(error.source().begin);
    return std::unexpected(Fault{std::string(error.description()), Place{at, at}});
  }
}

std::vector<Entry> entries_in_document_order(const ::toml::table& table) {
  std::vector<std::pair<const ::toml::key*, const ::toml::node*>> keyed;
  keyed.reserve(table.size());
  for (const auto& [key, value] : table) keyed.emplace_back(&key, &value);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const auto& x = a.first->source().begin;
    const auto& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  std::vector<Entry> entries;
  entries.reserve(keyed.size());
  for (const auto& [key, value] : keyed) entries.push_back(Entry{key->str(), value});
  return entries;
}

Place place_of(const ::toml::node& value) {
  return Place{position_of(value.source().begin), position_of(value.source().end)};
}

std::string describe(const ::toml::node& value) {
  switch (value.type()) {
    case ::toml::node_type::boolean:
      return fmt::format("boolean `{}`", value.as_boolean()->get());
    case ::toml::node_type::integer:
      return fmt::format("integer `{}`", value.as_integer()->get());
    case ::toml::node_type::floating_point:
      return fmt::format("floating point `{}`", util::shortest_positional_with_point(value.as_floating_point()->get()));
    case ::toml::node_type::string:
      return "string " + util::debug_quoted(value.as_string()->get());
    case ::toml::node_type::array:
      return "sequence";
    default:  // tables, dates and times
      return "map";
  }
}

Fault invalid_type(const ::toml::node& value, std::string_view expected) {
  return fault_at(value, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Fault invalid_value(const ::toml::node& value, std::string_view expected) {
  return fault_at(value, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Fault invalid_length(const ::toml::node& array, std::size_t length, std::string_view expected) {
  return fault_at(array, fmt::format("invalid length {}, expected {}", length, expected));
}

Fault missing_field(std::string_view key, std::optional<Place> table) {
  return Fault{fmt::format("missing field `{}`", key), table};
}

Fault duplicate_field(std::string_view key, std::optional<Place> table) {
  return Fault{fmt::format("duplicate field `{}`", key), table};
}

Fault fault_at(const ::toml::node& value, std::string message) {
  return Fault{std::move(message), place_of(value)};
}

std::expected<std::string, Fault> read_string(const ::toml::node& value) {
  if (const auto* text = value.as_string()) return text->get();
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<bool, Fault> read_bool(const ::toml::node& value) {
  if (const auto* flag = value.as_boolean()) return flag->get();
  return std::unexpected(invalid_type(value, "a boolean"));
}

std::expected<std::uint16_t, Fault> read_u16(const ::toml::node& value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}

std::expected<std::uint64_t, Fault> read_u64(const ::toml::node& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

std::expected<std::int64_t, Fault> read_i64(const ::toml::node& value) {
  if (const auto* integer = value.as_integer()) return integer->get();
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::vector<std::string>, Fault> read_string_list(const ::toml::node& value) {
  const auto* array = value.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const ::toml::node& element : *array) {
    auto text = read_string(element);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::expected<std::map<std::string, std::string>, Fault> read_string_map(
    const ::toml::node& value) {
  const auto* table = value.as_table();
  if (table == nullptr) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, std::string> texts;
  for (const Entry& entry : entries_in_document_order(*table)) {
    auto text = read_string(*entry.value);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.emplace(entry.key, std::move(*text));
  }
  return texts;
}

namespace detail {
std::string struct_text(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string length_text(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}
}  // namespace detail

}  // namespace tesmari::util::toml
