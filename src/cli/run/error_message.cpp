/*
 * Looks up one string member of a parsed answer and copies it, so the result does not depend on
 * the JSON's lifetime.
 */
#include "cli/run/error_message.hpp"

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::cli::run {

std::optional<std::string> error_message(const std::optional<nlohmann::json>& answer) {
  if (!answer) return std::nullopt;
  const std::string* error = util::find_string_member(*answer, "error");
  if (error == nullptr) return std::nullopt;
  return *error;
}

}  // namespace tesmari::cli::run
