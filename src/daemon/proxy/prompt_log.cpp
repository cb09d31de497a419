#include "daemon/proxy/prompt_log.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "daemon/proxy/data_url_redaction.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tesmari::daemon::proxy";
constexpr std::size_t kSeparatorWidth = 80;

// Room for the note that replaces the middle of an over-long text.
constexpr std::size_t kNoteRoom = 128;
// The bytes of text kept around the note, half from the start and half from the end.
constexpr std::size_t kKeptBytes = kPromptLogLimit - kSeparatorWidth - kNoteRoom;
constexpr std::size_t kHeadBytes = kKeptBytes / 2;
constexpr std::size_t kTailBytes = kKeptBytes - kHeadBytes;
// The raw body is made valid UTF-8 a piece at a time, so that a large body is never
// copied whole.
constexpr std::size_t kRawPieceBytes = 64 * 1024;

// A text built piece by piece of which only the start and the end are kept: the whole
// text when it has at most kKeptBytes, else its first kHeadBytes and last kTailBytes
// (both cut between characters) with a note of how much was left out between them. A
// large prompt is never held in full.
class BoundedText {
 public:
  void append(std::string_view piece) {
    total_ += piece.size();
    if (head_.size() < kKeptBytes) {
      const std::size_t taken = std::min(piece.size(), kKeptBytes - head_.size());
      head_.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
    }
    if (piece.size() >= kTailBytes) {
      tail_.assign(piece.substr(piece.size() - kTailBytes));
      return;
    }
    tail_.append(piece);
    if (tail_.size() > 2 * kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  template <typename... Args>
  void format(fmt::format_string<Args...> format, Args&&... args) {
    append(fmt::format(format, std::forward<Args>(args)...));
  }

  // Bytes that may hold ill-formed UTF-8, with every ill-formed sequence replaced.
  void append_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t cut = util::floor_char_boundary(bytes, kRawPieceBytes);
      append(util::to_valid_utf8(bytes.substr(0, cut)));
      bytes.remove_prefix(cut);
    }
  }

  // The text kept; after a cut, its start, the note and its end.
  std::string finish() && {
    if (total_ <= kKeptBytes) return std::move(head_);
    const std::string_view head =
        std::string_view(head_).substr(0, util::floor_char_boundary(head_, kHeadBytes));
    // The end is in `tail_`, or continues from the end of `head_` when `tail_` is short.
    const std::string end = tail_.size() >= kTailBytes
                                ? tail_.substr(tail_.size() - kTailBytes)
                                : head_.substr(head_.size() - (kTailBytes - tail_.size())) + tail_;
    std::string_view tail = end;
    while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) {
      tail.remove_prefix(1);
    }
    std::string text(head);
    fmt::format_to(std::back_inserter(text), "\n[prompt truncated: {} of {} bytes left out here]\n",
                   total_ - head.size() - tail.size(), total_);
    text.append(tail);
    return text;
  }

 private:
  std::string head_;  // the first kKeptBytes bytes
  std::string tail_;  // the bytes after those, or at least their last kTailBytes
  std::size_t total_ = 0;
};

// The compact JSON text of a value of the body, its numbers as the client wrote them.
std::string compact(const json& value) {
  CompactText text;
  text.append_value(value, InvalidUtf8::Replace);
  return text.str();
}

// Appends the text of a string value, the compact JSON text of any other.
void append_text_of(BoundedText& text, const json& value) {
  if (value.is_string()) {
    text.append(value.get_ref<const std::string&>());
  } else {
    text.append(compact(value));
  }
}

// " | stream=..., temp=..., max_tokens=..., reasoning=..." for the members present.
std::string parameter_suffix(const json& body) {
  std::vector<std::string> items;
  if (const json* stream = find_member(body, "stream"); stream && stream->is_boolean()) {
    items.push_back(fmt::format("stream={}", stream->get<bool>()));
  }
  if (const json* temperature = find_member(body, "temperature")) {
    items.push_back("temp=" + compact(*temperature));
  }
  const json* max_tokens = find_member(body, "max_tokens");
  if (!max_tokens) max_tokens = find_member(body, "max_completion_tokens");
  if (max_tokens) items.push_back("max_tokens=" + compact(*max_tokens));
  if (const std::string* effort = find_string_member(body, "reasoning_effort")) {
    items.push_back("reasoning=" + *effort);
  }
  return items.empty() ? std::string() : fmt::format(" | {}", fmt::join(items, ", "));
}

// Bytes of all message contents: a string's own, the compact JSON text of anything else.
std::size_t content_size(const json& messages) {
  std::size_t size = 0;
  for (const json& message : messages) {
    const json* content = find_member(message, "content");
    if (!content) continue;
    size += content->is_string() ? content->get_ref<const std::string&>().size()
                                 : compact(*content).size();
  }
  return size;
}

void append_message_heading(BoundedText& text, std::size_t number, std::size_t total,
                            const json& message) {
  const std::string* role = find_string_member(message, "role");
  const std::string* name = find_string_member(message, "name");
  const std::string* call_id = find_string_member(message, "tool_call_id");
  const std::string_view shown_role = role ? std::string_view(*role) : "unknown";
  if (name && call_id) {
    text.format("--- [{}/{}] role: {} (name: {}, call_id: {}) ---\n", number, total, shown_role,
                *name, *call_id);
  } else if (call_id) {
    text.format("--- [{}/{}] role: {} (call_id: {}) ---\n", number, total, shown_role, *call_id);
  } else if (name) {
    text.format("--- [{}/{}] role: {} (name: {}) ---\n", number, total, shown_role, *name);
  } else {
    text.format("--- [{}/{}] role: {} ---\n", number, total, shown_role);
  }
}

void append_content_part(BoundedText& text, const json& part) {
  const std::string* type = find_string_member(part, "type");
  if (const std::string* part_text = find_string_member(part, "text")) {
    text.append(*part_text);
  } else if (type && *type == "image_url") {
    text.append("[image_url]");
  } else if (type && *type == "input_video") {
    text.append("[input_video]");
  } else {
    text.append(compact(part));
  }
  text.append('\n');
}

void append_content(BoundedText& text, const json& message) {
  const json* content = find_member(message, "content");
  if (!content || content->is_null()) return;
  if (!content->is_array()) {
    append_text_of(text, *content);
    text.append('\n');
    return;
  }
  for (const json& part : *content) append_content_part(text, part);
}

void append_tool_calls(BoundedText& text, const json& message) {
  const json* calls = find_member(message, "tool_calls");
  if (!calls) return;
  if (!calls->is_array()) {
    text.format("[tool_calls: {}]\n", compact(*calls));
    return;
  }
  for (const json& call : *calls) {
    const json* function = find_member(call, "function");
    const std::string* name = function ? find_string_member(*function, "name") : nullptr;
    const std::string* arguments = function ? find_string_member(*function, "arguments") : nullptr;
    const std::string* id = find_string_member(call, "id");
    text.format("[tool_call: {} (id: {}) with args: {}]\n",
                name ? std::string_view(*name) : "unknown", id ? std::string_view(*id) : "",
                arguments ? std::string_view(*arguments) : "{}");
  }
}

std::string messages_text(std::string_view path, std::string_view model, const json& body,
                          const json& messages) {
  BoundedText text;
  text.format(">>> [PROMPT] {} for model '{}' ({} message(s), ~{} chars{}) :\n", path, model,
              messages.size(), content_size(messages), parameter_suffix(body));
  std::size_t number = 0;
  for (const json& message : messages) {
    append_message_heading(text, ++number, messages.size(), message);
    append_content(text, message);
    append_tool_calls(text, message);
  }
  return std::move(text).finish();
}

std::string prompt_text(std::string_view path, std::string_view model, const json& body,
                        const json& prompt) {
  const std::string written = prompt.is_string() ? std::string() : compact(prompt);
  const std::string_view shown =
      prompt.is_string() ? std::string_view(prompt.get_ref<const std::string&>()) : written;
  BoundedText text;
  text.format(">>> [PROMPT] {} for model '{}' ({} chars{}) :\n", path, model, shown.size(),
              parameter_suffix(body));
  text.append(shown);
  text.append('\n');
  return std::move(text).finish();
}

std::string raw_text(std::string_view path, std::string_view model, std::string_view body) {
  BoundedText text;
  text.format(">>> [PROMPT] {} for model '{}' (raw body len: {} bytes):\n", path, model,
              body.size());
  text.append_bytes(body);
  text.append('\n');
  return std::move(text).finish();
}

}  // namespace

std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body, const json* document) {
  const std::string_view shown_model = model.value_or("unknown");
  std::string text;
  const json redacted = document ? redact_data_urls(*document) : json();
  if (const json* messages = find_member(redacted, "messages"); messages && messages->is_array()) {
    text = messages_text(path, shown_model, redacted, *messages);
  } else if (const json* prompt = find_member(redacted, "prompt")) {
    text = prompt_text(path, shown_model, redacted, *prompt);
  } else {
    text = raw_text(path, shown_model, body);
  }
  text.append(kSeparatorWidth, '=');
  return text;
}

std::string prompt_log_text(std::string_view path, std::optional<std::string_view> model,
                            std::string_view body) {
  const auto document = parse_body_json(body);
  return prompt_log_text(path, model, body, document ? &*document : nullptr);
}

void log_prompt(std::string_view path, std::optional<std::string_view> model,
                std::string_view body, const json* document) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  log::info(kTarget, "{}", prompt_log_text(path, model, body, document));
}

void log_prompt(std::string_view path, std::optional<std::string_view> model,
                std::string_view body) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  log::info(kTarget, "{}", prompt_log_text(path, model, body));
}

}  // namespace tesmari::daemon::proxy
