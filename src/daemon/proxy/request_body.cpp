#include "daemon/proxy/request_body.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/proxy/body_json.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Whether `word` is a key or a string anywhere in `value` (its depth is bounded by the
// reader's nesting limit).
bool holds_word(const nlohmann::json& value, std::string_view word) {
  if (value.is_string()) return value.get_ref<const std::string&>() == word;
  if (value.is_object()) {
    return std::ranges::any_of(value.items(), [&](const auto& member) {
      return member.key() == word || holds_word(member.value(), word);
    });
  }
  if (value.is_array()) {
    return std::ranges::any_of(value, [&](const nlohmann::json& item) { return holds_word(item, word); });
  }
  return false;
}

}  // namespace

nlohmann::json* RequestBody::document() {
  if (!parsed_) {
    parsed_ = true;
    document_ = parse_body_json(text_);
  }
  return document_ ? &*document_ : nullptr;
}

bool RequestBody::mentions(std::string_view word) {
  if (!changed_) return text_.find(fmt::format("\"{}\"", word)) != std::string::npos;
  return holds_word(*document(), word);
}

std::string RequestBody::take_text() {
  document();  // the document stays answerable once the text has left
  if (changed_) {
    if (auto written = serialize_body(*document_)) {
      text_.clear();
      return std::move(*written);
    }
  }
  std::string sent = std::move(text_);
  text_.clear();
  return sent;
}

std::optional<nlohmann::json> RequestBody::take_document() {
  document();
  return std::move(document_);
}

}  // namespace tesmari::daemon::proxy
