#pragma once
// Reading the members of the daemon's JSON answers: a member that is absent, of another
// kind, or looked up in a value that is no object, reads as absent and takes the
// caller's fallback. No answer content is ever an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::cli {

// The string member `key`; nothing otherwise.
std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key);
// The member `key` when it is a JSON integer from 0 to 2^64-1.
std::optional<std::uint64_t> count_member(const nlohmann::json& answer, std::string_view key);
// The member `key` when it is a JSON integer from -2^63 to 2^63-1.
std::optional<std::int64_t> signed_member(const nlohmann::json& answer, std::string_view key);
// The member `key` when it is a JSON boolean.
std::optional<bool> bool_member(const nlohmann::json& answer, std::string_view key);
// Whether the member `key` is the JSON boolean true.
bool flag_member(const nlohmann::json& answer, std::string_view key);
// The member `key` when it is a JSON array; null otherwise.
const nlohmann::json* list_member(const nlohmann::json& answer, std::string_view key);

}  // namespace tesmari::cli
