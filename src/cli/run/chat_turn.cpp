/*
 * Builds the JSON request for a conversation and runs one streamed exchange. The chunk handler
 * routes by status: 2xx bytes go to the ChatStream, which prints them, and other bytes gather in
 * an error body. Once the exchange is over, the outcome is sorted by a chain of checks whose order
 * matters.
 */
#include "cli/run/chat_turn.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/run/chat_stream.hpp"
#include "util/json_text.hpp"

namespace tesmari::cli::run {
namespace {

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

}  // namespace

std::string chat_request_body(std::string_view model, std::span<const ChatMessage> messages) {
  // Starting from array() makes an empty conversation serialise as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const ChatMessage& message : messages) {
    list.push_back({{"role", message.role}, {"content", message.content}});
  }
  const nlohmann::json body = {{"model", model}, {"messages", std::move(list)}, {"stream", true}};
  // A plain json object keeps its members sorted by key.
  return util::json_text(body);
}

boost::asio::awaitable<std::string> stream_chat(const DaemonClient& client, std::string url,
                                                std::string model,
                                                const std::vector<ChatMessage>& messages,
                                                Console& console, Colour colour) {
  net::HttpRequest request =
      net::HttpRequest::post_json(std::move(url), chat_request_body(model, messages));
  ChatStream stream(console, colour);
  // The body of an answer outside 2xx, read whole before it is shown.
  std::optional<std::string> error_body;
  // The handler holds references to `stream` and `error_body`, which live in this coroutine's
  // frame and so outlast the awaited exchange.
  net::HttpClient::ChunkHandler on_chunk = [&](const net::HttpResponseHead& head,
                                               std::string_view chunk) {
    if (is_success(head.status)) return stream.push(chunk);
    if (!error_body) error_body.emplace();
    // The collected size never passes the limit, so the subtraction cannot wrap: with 10 bytes of
    // room left, a chunk of 11 stops the reading.
    if (chunk.size() > net::kDefaultMaxBodyBytes - error_body->size()) return false;
    error_body->append(chunk);
    return true;
  };
  const auto head = co_await client.send_streaming(std::move(request), std::move(on_chunk));

  // Checked first, whatever `head` holds, because a closed output makes the handler stop the
  // exchange itself and that must not be reported as an error.
  if (console.output_closed()) co_return stream.reply();
  if (!head && !head.error().head_received) {
    console.write_err(fmt::format("\nError: {}\n", head.error().message));
    co_return std::string();
  }
  // A collected error body proves a status outside 2xx even when the exchange then broke off and
  // `head` holds an error.
  if (error_body || (head && !is_success(head->status))) {
    // A body that broke off or was too large counts as unreadable.
    console.write_err(fmt::format("\nError: {}\n", head && error_body ? *error_body : ""));
    co_return std::string();
  }
  if (!head) {
    console.write_err(fmt::format("\nStream error: {}\n", head.error().message));
    co_return stream.reply();
  }
  // Reached only after a complete 2xx answer; it hands on a last event that came without a line
  // feed.
  stream.finish();
  co_return stream.reply();
}

}  // namespace tesmari::cli::run
