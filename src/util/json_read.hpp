#pragma once
// Reading values out of JSON documents that come from outside (files, HTTP answers,
// recipe texts, request bodies): the one reader of JSON texts, without exceptions and with
// a nesting limit, member lookup that finds nothing on a non-object, and integers that
// count only when the document wrote an integer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::util {

// Arrays and objects nested deeper than this make a text count as not JSON, so that no
// copy, comparison, dump or walk of a parsed value can run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// `text` as one JSON document; nothing when it does not parse, nests deeper than
// kMaxJsonDepth or holds a NUL byte. `filter`, when given, is nlohmann's parser callback
// (it may drop values and watch the parse events).
std::optional<nlohmann::json> parse_json(std::string_view text,
                                         const nlohmann::json::parser_callback_t& filter = {});

// The member `key` of `value`; null when `value` is no object or has no such member
// (a member holding null is found).
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key);
nlohmann::json* find_member(nlohmann::json& value, std::string_view key);

// The member `key` of `value` when it is a string; null otherwise.
const std::string* find_string_member(const nlohmann::json& value, std::string_view key);

// `value` when it is a JSON integer from 0 to 2^64-1. Fractions and exponent forms
// (4096.0, 1e3), negative numbers, strings and null give nothing.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value);

// `value` when it is a JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);

}  // namespace tesmari::util
