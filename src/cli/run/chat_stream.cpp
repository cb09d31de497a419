/*
 * Turns raw body bytes into console text in two steps. The line cutter gathers complete lines, and
 * on_line picks the text out of each event, prints it and adds the answer part to the reply. A
 * false from a console write travels back through the cutter to the caller of push.
 */
#include "cli/run/chat_stream.hpp"

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::cli::run {
namespace {

constexpr std::string_view kDataField = "data: ";

// choices[0].delta of an event; null when any step of that path is missing or of
// another type.
const nlohmann::json* delta_of(const nlohmann::json& event) {
  const nlohmann::json* choices = util::find_member(event, "choices");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (choices == nullptr || !choices->is_array() || choices->empty()) return nullptr;
  const nlohmann::json* delta = util::find_member(choices->front(), "delta");
  return delta != nullptr && delta->is_object() ? delta : nullptr;
}

}  // namespace

bool ChatStream::push(std::string_view bytes) {
  return lines_.push(bytes, [this](std::string_view line) { return on_line(line); });
}

void ChatStream::finish() {
  lines_.finish([this](std::string_view line) { return on_line(line); });
}

bool ChatStream::on_line(std::string_view line) {
  if (!line.starts_with(kDataField)) return true;
  const std::string_view payload = line.substr(kDataField.size());
  if (payload == "[DONE]") return true;
  const auto event = util::parse_json(payload);
  if (!event) return true;
  const nlohmann::json* delta = delta_of(*event);
  if (delta == nullptr) return true;
  if (const std::string* reasoning = util::find_string_member(*delta, "reasoning_content")) {
    in_reasoning_ = true;
    if (!console_.write_out(dim(*reasoning, colour_))) return false;
  }
  if (const std::string* content = util::find_string_member(*delta, "content")) {
    std::string piece;
    // The line feed goes out with the first answer piece after reasoning: "hm" then "Hi" shows as
    // "hm", a new line, "Hi". It is not added to reply_.
    if (in_reasoning_) {
      piece = "\n";
      in_reasoning_ = false;
    }
    piece += *content;
    reply_ += *content;
    if (!console_.write_out(piece)) return false;
  }
  return true;
}

}  // namespace tesmari::cli::run
