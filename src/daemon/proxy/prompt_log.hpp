#pragma once
// The debug-mode prompt log: one INFO event per proxied request with a readable form of
// the whole conversation the client sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/log.hpp"

namespace tesmari::daemon::proxy {

// The longest log text of one request, its closing line included: what one log event
// holds whole. A longer text keeps its start (the header and the first messages) and its
// end (the newest messages and the closing line), with a note in between of how many
// bytes were left out; so a large prompt is never held in full either.
inline constexpr std::size_t kPromptLogLimit = log::kMaxMessageBytes;

// The log text for a request to `path` naming `model` (shown as "unknown" when absent):
// a header line with the parameters (stream, temperature, max tokens, reasoning effort),
// then one block per message with its role, name, tool-call id, content and tool calls,
// or the "prompt" text, or the raw body; then 80 "=" with no line feed after them. At
// most kPromptLogLimit bytes. Inline data URLs are shortened (`redact_data_urls`) except
// in the raw form.
std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body);
// The same for a body already parsed: `document` is its JSON document, null when it is
// not JSON.
std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body, const nlohmann::json* document);

// Writes `prompt_log_text` as one INFO event with the target "tesmari::daemon::proxy".
void log_prompt(std::string_view path, std::optional<std::string_view> model,
                std::string_view body);
void log_prompt(std::string_view path, std::optional<std::string_view> model, std::string_view body,
                const nlohmann::json* document);

}  // namespace tesmari::daemon::proxy
