/*
 * Handles one console question at a time, giving callers either trimmed text or a finished error
 * line to print.
 */
#include "cli/recipe_files/console_answer.hpp"

#include <optional>

#include "util/utf8.hpp"

namespace tesmari::cli::recipe_files {

std::expected<std::string, std::string> ask(Console& console, std::string_view prompt) {
  if (!console.write_out(prompt)) {
    return std::unexpected(std::string("Error: the console output is closed\n"));
  }
  const std::optional<std::string> line = console.read_line();
  // The end of the input looks like a blank line, so the caller's default or its "required" error
  // applies.
  if (!line) return std::string();
  if (!util::is_valid_utf8(*line)) {
    return std::unexpected(std::string("Error: the answer is not valid UTF-8 text\n"));
  }
  return std::string(util::trim_white_space(*line));
}

bool is_yes(std::string_view answer) {
  // The emptiness test must come first: front() on an empty view is undefined.
  return !answer.empty() && (answer.front() == 'y' || answer.front() == 'Y');
}

}  // namespace tesmari::cli::recipe_files
