#pragma once
// One chat request to the daemon's own inference proxy over the loopback address, on the
// asynchronous client: no thread is blocked while the model works.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http_message.hpp"

namespace tesmari::daemon::a2a {

// The answer's status and its body; no body when reading it failed or it was larger than
// kMaxChatAnswerBytes.
struct ChatAnswer {
  unsigned status = 0;
  std::optional<std::string> body;
};

inline constexpr std::size_t kMaxChatAnswerBytes = 16 * 1024 * 1024;

// POSTs `json_body` to "http://127.0.0.1:{port}/v1/chat/completions" on a connection of
// its own, with "content-type: application/json" and no authorization. `limit` bounds
// the whole exchange; running out before the answer's head arrives is an error (Timeout),
// while the body is read it leaves the answer without a body. Errors are the client's
// transport failures.
boost::asio::awaitable<std::expected<ChatAnswer, net::HttpError>> post_loopback_chat(
    std::uint16_t port, std::string json_body, std::chrono::milliseconds limit);

}  // namespace tesmari::daemon::a2a
