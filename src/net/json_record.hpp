#pragma once
// Reading a described request record (record_fields.hpp) from a JSON text with the strict
// JsonReader. The record also names itself for the messages ("expected struct X"):
//
//   struct DebugRequest {
//     bool enabled = false;
//     static constexpr std::string_view kRecordName = "DebugRequest";
//     static constexpr auto fields() {
//       return std::tuple{net::field("enabled", &DebugRequest::enabled)};
//     }
//   };
//
// Member types: bool, std::string, std::uint64_t, nlohmann::json (any value; absent
// reads as null when the field is Optional), JsonObject, and std::optional of these
// (null reads as none).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/json_reader.hpp"
#include "net/record_fields.hpp"

namespace tesmari::net {

template <typename Record>
concept JsonRecord = DescribedRecord<Record> && requires {
  { Record::kRecordName } -> std::convertible_to<std::string_view>;
};

std::expected<void, JsonError> read_json_value(JsonReader& reader, bool& out);
std::expected<void, JsonError> read_json_value(JsonReader& reader, std::string& out);
std::expected<void, JsonError> read_json_value(JsonReader& reader, std::uint64_t& out);
std::expected<void, JsonError> read_json_value(JsonReader& reader, nlohmann::json& out);
std::expected<void, JsonError> read_json_value(JsonReader& reader, JsonObject& out);

template <typename T>
std::expected<void, JsonError> read_json_value(JsonReader& reader, std::optional<T>& out) {
  auto null = reader.read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_json_value(reader, value); !read) return read;
  out = std::move(value);
  return {};
}

// The record from `text`: one JSON object (or array form) and nothing after it.
template <JsonRecord Record>
std::expected<Record, JsonError> read_json_record(std::string_view text) {
  Record record{};
  static constexpr auto kShapes = field_shapes<Record>();
  JsonReader reader(text);
  auto read =
      reader.read_record(Record::kRecordName, kShapes, [&record](std::size_t index, JsonReader& r) {
        return visit_field<Record, std::expected<void, JsonError>>(
            record, index, [&r](auto& member) { return read_json_value(r, member); });
      });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return record;
}

}  // namespace tesmari::net
