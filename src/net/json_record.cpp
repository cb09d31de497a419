/*
 * Gives each plain member type its own overload, which takes one value from the JsonReader and
 * passes it through a shared helper. The optional template in the header tests for null first and
 * then calls down to these.
 */
#include "net/json_record.hpp"

namespace tesmari::net {

namespace {

// On failure the error moves on to the caller and `out` keeps what it held.
template <typename T>
std::expected<void, JsonError> store(std::expected<T, JsonError> value, T& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace

std::expected<void, JsonError> read_json_value(JsonReader& reader, bool& out) {
  return store(reader.read_bool(), out);
}

std::expected<void, JsonError> read_json_value(JsonReader& reader, std::string& out) {
  return store(reader.read_string(), out);
}

std::expected<void, JsonError> read_json_value(JsonReader& reader, std::uint64_t& out) {
  return store(reader.read_u64(), out);
}

std::expected<void, JsonError> read_json_value(JsonReader& reader, nlohmann::json& out) {
  return store(reader.read_any(), out);
}

std::expected<void, JsonError> read_json_value(JsonReader& reader, JsonObject& out) {
  return store(reader.read_object(), out);
}

}  // namespace tesmari::net
