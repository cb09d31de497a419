#pragma once
// The compact text of a JSON value as answers and files carry it.

#include <string>

#include <nlohmann/json.hpp>

namespace tesmari::util {

// No spaces or line breaks; invalid UTF-8 in strings becomes U+FFFD instead of failing.
// Members stand in the value's own order (a plain nlohmann::json converts with its
// members sorted by key).
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace tesmari::util
