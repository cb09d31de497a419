#pragma once
// The debug-mode prompt log: one INFO event per proxied request with a readable form of
// the whole conversation the client sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::daemon::proxy {

// Bodies that are logged raw (not JSON, or JSON without "messages" or "prompt") show
// at most this many bytes, then a note of their full size.
inline constexpr std::size_t kRawPromptLogLimit = 64 * 1024;
// The readable form of the messages or the prompt shows at most this many bytes, then a
// note of how many the whole form would have had.
inline constexpr std::size_t kStructuredPromptLogLimit = 64 * 1024;

// The log text for a request to `path` naming `model` (shown as "unknown" when absent):
// a header line with the parameters (stream, temperature, max tokens, reasoning effort),
// then one block per message with its role, name, tool-call id, content and tool calls,
// or the "prompt" text, or the raw body; then 80 "=" with no line feed after them.
// Inline data URLs are shortened (`redact_data_urls`) except in the raw form.
std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body);
// The same for a body already parsed: `document` is its JSON document, null when it is
// not JSON.
std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body, const nlohmann::json* document);

// Writes `prompt_log_text` as one INFO event with the target "tesmari::daemon::proxy".
void log_prompt(std::string_view path, std::optional<std::string_view> model,
                std::string_view body);
void log_prompt(std::string_view path, std::optional<std::string_view> model,
                std::string_view body, const nlohmann::json* document);

}  // namespace tesmari::daemon::proxy
