#pragma once
// What a handler answers: a status, headers, and a body that is either complete or
// streamed (pulled by the server one chunk at a time and written as each arrives).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "net/headers.hpp"

namespace tesmari::net {

// One pull of a streamed body: a chunk of bytes, the end of the body (nullopt), or a
// failure (its text) that aborts the answer: HTTP/1.1 closes the connection without the
// terminating chunk, HTTP/2 resets the stream, so the client sees a cut-off answer.
using BodyPull = std::expected<std::optional<std::string>, std::string>;

// A streamed body. The server owns it from the moment the handler returns and destroys
// it when the answer has ended, failed, or the client has gone away; a pull that is
// pending when the client goes away is cancelled (the coroutine's cancellation slot gets
// a terminal cancellation). Pulls run one at a time on the request's executor.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<BodyPull> next() = 0;
  // Bytes at the start of the body that are already at hand, taken without waiting (the
  // server sends them in one write with the head); empty when none. Called at most once,
  // before the first `next`.
  virtual std::string take_ready() { return {}; }
  // The next pull when it is at hand without waiting (the end of a body that has been read
  // to its end, for example); nothing when `next` must be awaited. A pull given here takes
  // the place of one `next`.
  virtual std::optional<BodyPull> next_ready() { return std::nullopt; }
  // A stream that can end its pending `next` from outside (it then fails at once) says so
  // here, and the server pulls it without a task of its own: interrupt_pull takes the
  // place of the pull's cancellation slot. Called only while a `next` is pending.
  virtual bool can_interrupt_pull() const { return false; }
  virtual void interrupt_pull() {}
};

using Body = std::variant<std::string, std::unique_ptr<BodyStream>>;

struct Response {
  std::uint16_t status = 200;
  // The server sets the framing itself: "connection", "keep-alive", "proxy-connection",
  // "transfer-encoding" and "upgrade" are dropped, and a complete body gets its own
  // "content-length". A streamed body keeps a "content-length" the handler set (it must
  // then deliver exactly that many bytes) and is sent chunked (HTTP/1.1) otherwise.
  Headers headers;
  Body body;
};

// A BodyStream over a callable that returns awaitable<BodyPull> on each call.
template <typename Producer>
std::unique_ptr<BodyStream> make_body_stream(Producer producer) {
  class CallableStream final : public BodyStream {
   public:
    explicit CallableStream(Producer p) : producer_(std::move(p)) {}
    boost::asio::awaitable<BodyPull> next() override { return producer_(); }

   private:
    Producer producer_;
  };
  return std::make_unique<CallableStream>(std::move(producer));
}

// A status with no headers and an empty body.
Response empty_response(std::uint16_t status);
// A plain-text body ("text/plain; charset=utf-8").
Response text_response(std::uint16_t status, std::string text);
// A compact JSON body ("application/json"); texts that are not valid UTF-8 are written
// with U+FFFD in place of the bad bytes. `json` keeps object members sorted by key,
// `ordered_json` in insertion order.
Response json_response(std::uint16_t status, const nlohmann::json& value);
Response json_response(std::uint16_t status, const nlohmann::ordered_json& value);
// A body that is JSON text already, sent as it is ("application/json").
Response json_text_response(std::uint16_t status, std::string text);
// {"error": message} as a JSON answer.
Response error_response(std::uint16_t status, std::string_view message);
// A streamed answer.
Response stream_response(std::uint16_t status, Headers headers, std::unique_ptr<BodyStream> stream);

}  // namespace tesmari::net
