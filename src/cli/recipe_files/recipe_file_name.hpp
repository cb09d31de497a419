#pragma once
// The names that `cp` and `add` turn into recipe file names. A recipe's name is its file
// stem, so a name must stay a plain file name inside the recipe folder: anything that
// would reach another folder, that no file system can hold, or that could never be typed
// back as the recipe's name is refused.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::cli::recipe_files {

// Nothing when `name` may be used; otherwise the reason it may not, as a whole error line
// "Error: invalid recipe name '{name}': {why}\n". Refused: an empty name, one holding a
// "/" or "\" (which also covers every absolute path), one holding a control character
// (NUL, line feed, tab, DEL, the C1 controls; the line shows them escaped, so it stays
// one line), "." and "..", a name ending in ".toml", which the file name adds itself
// (the reason names the name without it), and on Windows a name that Windows' rules for
// file names refuse (platform::file_name_refusal).
std::optional<std::string> recipe_name_error(std::string_view name);

}  // namespace tesmari::cli::recipe_files
