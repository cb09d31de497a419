#pragma once
// The compact text of a JSON value as answers and files carry it.

#include <string>

#include <nlohmann/json.hpp>

namespace tesmari::util {

// No spaces or line breaks; invalid UTF-8 in strings becomes U+FFFD instead of failing.
// Members stand in the value's own order: insertion order for ordered_json, sorted by
// key for a plain nlohmann::json.
std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);

}  // namespace tesmari::util
