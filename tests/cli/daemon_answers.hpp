#pragma once
// Raw daemon answers and a configuration that points the client commands at a
// scripted daemon, for tests of the client commands.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/recipe_tree.hpp"

namespace tesmari::test_support {

// Points the client commands at 127.0.0.1:`port` through the user "config.toml".
inline void use_daemon_port(const RecipeTree& tree, std::uint16_t port) {
  tree.write("config/config.toml", fmt::format("[daemon]\nport = {}\n", port));
}

// A whole HTTP/1.1 answer with `body` and a Content-Length.
inline std::string http_answer(std::string_view status_line, std::string_view body,
                               std::string_view content_type = "application/json") {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
                     status_line, content_type, body.size(), body);
}

// One chat completion event whose delta's content is `text`.
inline std::string answer_event(std::string_view text) {
  return fmt::format("data: {{\"choices\":[{{\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n", text);
}

// A streamed chat answer with one event of `text` (none when empty) and "[DONE]".
inline std::string streamed_answer(std::string_view text) {
  const std::string events = (text.empty() ? "" : answer_event(text)) + "data: [DONE]\n\n";
  return http_answer("200 OK", events, "text/event-stream");
}

// The body of a raw request (what follows its head).
inline std::string request_body(std::string_view request) {
  const auto end_of_head = request.find("\r\n\r\n");
  return end_of_head == std::string_view::npos ? "" : std::string(request.substr(end_of_head + 4));
}

}  // namespace tesmari::test_support
