#pragma once
// Reading TOML documents into the program's records, on top of toml++.
//
// toml++ does the syntax; this layer adds what the records need:
//  - document order: toml++ tables are sorted maps, so `entries_in_document_order`
//    recovers the order of a table's keys from their source positions. Records are read
//    in that order, so the fault reported is always the first one in the document;
//  - keys matched byte for byte (case, "-" and "_" all count); a key that names no
//    field is skipped and its value never looked at; an absent key leaves its field as
//    the record's default (a std::optional stays empty, distinct from every value);
//  - kind and range checks whose messages are fixed:
//      "invalid type: {found}, expected {expected}"
//      "invalid value: {found}, expected {expected}"   (an integer out of range)
//      "invalid length {n}, expected {expected}"       (a positional array too short)
//      "missing field `{key}`", "duplicate field `{key}`"
//    where {found} is `describe` of the value: boolean `true`, integer `65536`,
//    floating point `2.5`, string "x", sequence (arrays), map (tables and dates);
//  - the positional form: a record given as an array takes its elements in field order;
//  - the report of report.hpp, placed at the offending value (for a missing field: the
//    table that lacks it; for the root table: no place).
//
// Reading a document into a record:
//
//   struct Paths { std::optional<std::string> vllm; std::vector<std::string> args; };
//   constexpr Field<Paths> kPathsFields[] = {
//       {"vllm", read_member<&Paths::vllm, read_string>},                // optional
//       {"args", read_member<&Paths::args, read_string_list>, Need::Defaulted},
//   };
//   constexpr RecordSchema<Paths> kPaths{"Paths", kPathsFields};
//
//   read_document(text, kPaths)   // the whole document: a Paths or the report text
//   read_record(node, kPaths)     // a nested value: a table, or an array (positional)
//   {"paths", read_member<&Config::paths, read_nested<kPaths>>}   // a nested section
//
// A field whose value needs more than the readers here (a map of records, a value of
// several kinds such as a recipe argument) gets a reader function of its own, returning
// std::expected<T, Fault> and built from `entries_in_document_order`, the scalar
// readers, `read_record` and the fault makers; `read_member` then stores its result.
// The record reader reports the first fault it meets, so such a reader must also walk
// tables with `entries_in_document_order`.
//
// All functions are pure and safe for concurrent use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "util/toml/report.hpp"

namespace tesmari::util::toml {

// ---- Documents ----------------------------------------------------------------------

// Parses a whole document; a syntax error (a key defined twice included) is a fault
// placed where toml++ found it, with toml++'s own wording.
std::expected<::toml::table, Fault> parse_document(std::string_view text);

// One key of a table and its value.
struct Entry {
  std::string_view key;
  const ::toml::node* value;
};

// The entries of `table` in the order their keys first appear in the document.
std::vector<Entry> entries_in_document_order(const ::toml::table& table);

// Where a value lies in its document.
Place place_of(const ::toml::node& value);

// ---- Faults -------------------------------------------------------------------------

// The description of a value in messages (see the header comment).
std::string describe(const ::toml::node& value);

Fault invalid_type(const ::toml::node& value, std::string_view expected);
Fault invalid_value(const ::toml::node& value, std::string_view expected);
Fault invalid_length(const ::toml::node& array, std::size_t length, std::string_view expected);
Fault missing_field(std::string_view key, std::optional<Place> table);
Fault duplicate_field(std::string_view key, std::optional<Place> table);
// A fault with a message of the caller's, placed at `value`.
Fault fault_at(const ::toml::node& value, std::string message);

// ---- Scalar readers (the expected text of each is given) ------------------------------

std::expected<std::string, Fault> read_string(const ::toml::node& value);  // "a string"
std::expected<bool, Fault> read_bool(const ::toml::node& value);           // "a boolean"
std::expected<std::uint16_t, Fault> read_u16(const ::toml::node& value);   // "u16"
std::expected<std::uint64_t, Fault> read_u64(const ::toml::node& value);   // "u64"
std::expected<std::int64_t, Fault> read_i64(const ::toml::node& value);    // "i64"
// An array of strings ("a sequence", elements "a string"), in order.
std::expected<std::vector<std::string>, Fault> read_string_list(const ::toml::node& value);
// A table of strings ("a map", values "a string").
std::expected<std::map<std::string, std::string>, Fault> read_string_map(const ::toml::node& value);

// ---- Records ------------------------------------------------------------------------

enum class Need : std::uint8_t {
  // Absent keeps the default; the positional form must hold it.
  Optional,
  // Absent is "missing field `key`"; the positional form must hold it.
  Required,
  // Absent keeps the default, also when the positional form leaves it off.
  Defaulted,
};

template <typename Record>
struct Field {
  // The key, and the name given in "missing field" and "duplicate field" messages.
  std::string_view key;
  // Checks `value` and stores it in the record.
  std::expected<void, Fault> (*read)(const ::toml::node& value, Record& record);
  Need need = Need::Optional;
  // Further keys that fill the same field; a second key of one field in a table is
  // "duplicate field `key`".
  std::span<const std::string_view> aliases = {};
};

template <typename Record>
struct RecordSchema {
  // The record's name: expected texts say "struct {name}".
  std::string_view name;
  // In declaration order, which is also the order of the positional form.
  std::span<const Field<Record>> fields;
};

// A Field reader that stores the result of `Reader` in `Member`.
template <auto Member, auto Reader, typename Record>
std::expected<void, Fault> read_member(const ::toml::node& value, Record& record) {
  auto read = Reader(value);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = std::move(*read);
  return {};
}

namespace detail {
std::string struct_text(std::string_view name);
std::string length_text(std::string_view name, std::size_t fields);

template <typename Record>
std::optional<std::size_t> field_index(const RecordSchema<Record>& schema, std::string_view key) {
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field<Record>& field = schema.fields[i];
    if (field.key == key) return i;
    for (std::string_view alias : field.aliases) {
      if (alias == key) return i;
    }
  }
  return std::nullopt;
}

template <typename Record>
std::expected<Record, Fault> read_table(const ::toml::table& table,
                                        const RecordSchema<Record>& schema,
                                        std::optional<Place> table_place) {
  Record record{};
  std::vector<bool> seen(schema.fields.size());
  for (const Entry& entry : entries_in_document_order(table)) {
    const auto index = field_index(schema, entry.key);
    if (!index) continue;
    const Field<Record>& field = schema.fields[*index];
    if (seen[*index]) return std::unexpected(duplicate_field(field.key, table_place));
    seen[*index] = true;
    if (auto read = field.read(*entry.value, record); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (!seen[i] && schema.fields[i].need == Need::Required) {
      return std::unexpected(missing_field(schema.fields[i].key, table_place));
    }
  }
  return record;
}

template <typename Record>
std::expected<Record, Fault> read_sequence(const ::toml::array& array,
                                           const RecordSchema<Record>& schema) {
  Record record{};
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field<Record>& field = schema.fields[i];
    if (i >= array.size()) {
      if (field.need == Need::Defaulted) continue;
      return std::unexpected(
          invalid_length(array, array.size(), length_text(schema.name, schema.fields.size())));
    }
    if (auto read = field.read(*array.get(i), record); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  return record;
}
}  // namespace detail

// Reads a nested value as `Record`: a table key by key, an array positionally (elements
// past the last field are ignored); any other value is "invalid type: ..., expected
// struct {name}".
template <typename Record>
std::expected<Record, Fault> read_record(const ::toml::node& value,
                                         const RecordSchema<Record>& schema) {
  if (const auto* table = value.as_table()) {
    return detail::read_table(*table, schema, place_of(value));
  }
  if (const auto* array = value.as_array()) return detail::read_sequence(*array, schema);
  return std::unexpected(invalid_type(value, detail::struct_text(schema.name)));
}

// A reader of a nested record for `read_member`:
//   {"daemon", read_member<&TomlConfig::daemon, read_nested<kDaemonSchema>>}
template <const auto& Schema>
auto read_nested(const ::toml::node& value) {
  return read_record(value, Schema);
}

// Reads the root table of a document as `Record`. Faults about the root table itself
// (a missing or duplicate field) have no place.
template <typename Record>
std::expected<Record, Fault> read_root(const ::toml::table& root,
                                       const RecordSchema<Record>& schema) {
  return detail::read_table(root, schema, std::nullopt);
}

// Parses `text` and reads its root as `Record`; any fault comes back as its rendered
// report (render_report).
template <typename Record>
std::expected<Record, std::string> read_document(std::string_view text,
                                                 const RecordSchema<Record>& schema) {
  auto root = parse_document(text);
  if (!root) return std::unexpected(render_report(text, root.error()));
  auto record = read_root(*root, schema);
  if (!record) return std::unexpected(render_report(text, record.error()));
  return std::move(*record);
}

}  // namespace tesmari::util::toml
