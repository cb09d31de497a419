#pragma once
// The error text of a daemon's JSON error answer ({"error": text}).

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::cli::run {

// The string member "error" of `answer`; nothing when there is no value, it is not an
// object, or its "error" is missing or not a string (an object holding a "message", a
// number).
std::optional<std::string> error_message(const std::optional<nlohmann::json>& answer);

}  // namespace tesmari::cli::run
