#pragma once
// What the picker's ratings read from a recipe's name and model text: its words, whether
// it names a mixture-of-experts model, and the parameter count it names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::cli::pick {

// `text` cut at every character that is not a Unicode letter or number ("-", "_", "/",
// ":", "." and blanks all cut), each piece lower-cased by the full Unicode mapping. Empty
// pieces stay in the list: "a--b" gives "a", "", "b".
std::vector<std::string> split_tokens(std::string_view text);

// Whether one token names the active parameters of a mixture-of-experts model: "a",
// one or more ASCII digits, "b" ("a3b", "a22b").
bool has_active_params(const std::vector<std::string>& tokens);

// The parameter count in billions of the first token made of ASCII digits and a final
// "b" ("7b", "235b"); "a3b" or "e4b" do not count.
std::optional<double> parameter_billions(const std::vector<std::string>& tokens);

}  // namespace tesmari::cli::pick
