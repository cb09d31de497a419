#pragma once
// A word written back as shell text: how a command's words are shown.

#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

// A text that bash reads back as `word`: unchanged when the word is made only of ASCII
// letters, digits and "._/:=-"; '' for the empty word; otherwise the word in single
// quotes with each single quote written '\''.
std::string shell_quote(std::string_view word);

}  // namespace tesmari::engine::recipe
