#pragma once
// The one-line extract of a request's newest user prompt that the queue shows.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::proxy {

// The longest preview, in Unicode scalar values.
inline constexpr std::size_t kPreviewLength = 50;

// `text` with every character from U+0000 to U+001F and from U+007F to U+009F replaced
// by one space each; nothing else changes.
std::string sanitize_control_chars(std::string_view text);

// `text` without control characters (as spaces) and without Unicode white space at
// either end; when that is longer than kPreviewLength characters, its first
// kPreviewLength - 3 characters and "...". Characters are counted, never bytes.
std::string prompt_preview(std::string_view text);

// The preview of a parsed request body: from the last message whose "role" is the string
// "user" and whose "content" is a string (even an empty one) or an array with an element
// {"type": "text", "text": string} (the first such element); when "messages" is not an
// array, from a string "prompt". Nothing when no such text exists.
std::optional<std::string> find_prompt_preview(const nlohmann::json& body);

}  // namespace tesmari::daemon::proxy
