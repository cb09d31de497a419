#pragma once
// One turn of the console chat: the conversation so far goes to the daemon's
// OpenAI-style chat endpoint with streaming on, and the answer shows while it arrives.

#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/daemon_client.hpp"
#include "cli/text_style.hpp"

namespace tesmari::cli::run {

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

// The compact request body, members in key order at every level:
// {"messages":[{"content":...,"role":...},...],"model":...,"stream":true}.
std::string chat_request_body(std::string_view model, std::span<const ChatMessage> messages);

// Posts the conversation to `url` (the daemon's "/v1/chat/completions") naming `model`,
// shows the streamed answer on `console` as ChatStream does and returns the answer's
// text. Adds no line feed of its own at the end.
//
// A turn never fails: no answer gives "\nError: {client's text}\n", a status outside
// 200 to 299 gives "\nError: {body as received}\n" and the empty text, a stream that
// breaks gives "\nStream error: {client's text}\n" and the text received so far, all
// on the error stream. When the console's output closes, reading stops at once and
// nothing more is printed.
//
// `client`, `messages` and `console` are borrowed until the turn returns.
boost::asio::awaitable<std::string> stream_chat(const DaemonClient& client, std::string url,
                                                std::string model,
                                                const std::vector<ChatMessage>& messages,
                                                Console& console, Colour colour);

}  // namespace tesmari::cli::run
