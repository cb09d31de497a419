#pragma once
// Questions asked on the console by the recipe commands, and the reading of their answers.

#include <expected>
#include <string>
#include <string_view>

#include "cli/console.hpp"

namespace tesmari::cli::recipe_files {

// Writes `prompt` (no line feed: the cursor stays behind it), reads one line and returns
// it without white space at either end; the end of the input gives an empty answer.
// Fails with an error line when the prompt cannot be written or the answer is not
// UTF-8 text.
std::expected<std::string, std::string> ask(Console& console, std::string_view prompt);

// Whether an answer means yes: it starts with "y" in either case ("y", "Yes", "yep").
bool is_yes(std::string_view answer);

}  // namespace tesmari::cli::recipe_files
