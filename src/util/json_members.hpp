#pragma once
// Writing optional members of JSON records whose wire form fixes, member by member,
// whether an absent value is written as null or left out.

#include <optional>

namespace tesmari::util {

// Writes `key` with the value, or with null when there is none.
template <typename Json, typename T>
void put_or_null(Json& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

// Writes `key` only when there is a value.
template <typename Json, typename T>
void put_if_present(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Writes `key` only when the value (a text or a list) is not empty.
template <typename Json, typename T>
void put_unless_empty(Json& object, const char* key, const T& value) {
  if (!value.empty()) object[key] = value;
}

}  // namespace tesmari::util
