#pragma once
// Recognising the line of a launch script that starts a back-end server, from the line's
// words (`shell_split`). Only "/" separates path components here: a backslash is part of
// a name.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

// The text after the last "/" of `word`; the whole word when it has none.
std::string_view last_path_component(std::string_view word);

// The first position of a word whose last path component is `program` and that is
// directly followed by the words `following` (exact, case-sensitive).
std::optional<std::size_t> find_command_words(std::span<const std::string> words,
                                              std::string_view program,
                                              std::initializer_list<std::string_view> following);

// "lms load", with any folder in front of the program.
bool is_lms_command(std::span<const std::string> words);
// Any word whose last path component is "mlx_vlm.server", so that the module name after
// an interpreter's "-m" counts too.
bool is_mlx_vlm_command(std::span<const std::string> words);

}  // namespace tesmari::engine::recipe
