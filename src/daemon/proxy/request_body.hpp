#pragma once
// A request body on its way through the proxy: the bytes as received and the JSON
// document they hold, parsed at most once, on first need. The rewrites change the
// document; the bytes sent are the received ones, untouched and uncopied, unless a
// rewrite changed something.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::proxy {

class RequestBody {
 public:
  explicit RequestBody(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The body as a JSON document (parse_body_json), parsed on the first call; null when
  // the body is not JSON.
  nlohmann::json* document();
  // Records that a rewrite changed the document.
  void mark_changed() { changed_ = true; }

  // Whether the body as it would be sent holds the JSON string `word` (in quotes): a
  // cheap test of the received bytes, or of the changed document's keys and strings.
  bool mentions(std::string_view word);

  // The bytes to send: the received ones, or the changed document's compact text (the
  // received ones when it cannot be written). The text is left empty.
  std::string take_text();
  // The document, as the sent text holds it; nothing when the body is not JSON.
  std::optional<nlohmann::json> take_document();

 private:
  std::string text_;
  std::optional<nlohmann::json> document_;
  bool parsed_ = false;
  bool changed_ = false;
};

}  // namespace tesmari::daemon::proxy
