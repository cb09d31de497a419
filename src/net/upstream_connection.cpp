#include "net/upstream_connection.hpp"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace tesmari::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct UpstreamConnection::Deadline {
  Deadline(asio::ip::tcp::socket& socket) : timer(socket.get_executor()), socket(socket) {}

  asio::steady_timer timer;
  asio::ip::tcp::socket& socket;
  bool passed = false;
};

void UpstreamConnection::start_limit(std::chrono::milliseconds limit) {
  if (!deadline_) deadline_ = std::make_shared<Deadline>(socket);
  deadline_->passed = false;
  deadline_->timer.expires_after(limit);
  deadline_->timer.async_wait([weak = std::weak_ptr(deadline_)](const beast::error_code& error) {
    const auto deadline = weak.lock();
    // A wait that completed just before the limit moved (stop_limit, a new limit) is stale.
    if (error || !deadline || deadline->timer.expiry() > asio::steady_timer::clock_type::now()) {
      return;
    }
    deadline->passed = true;
    boost::system::error_code ignored;
    deadline->socket.close(ignored);
  });
}

void UpstreamConnection::stop_limit() {
  if (deadline_) deadline_->timer.expires_at(asio::steady_timer::time_point::max());
}

bool UpstreamConnection::limit_passed() const {
  return deadline_ && deadline_->passed;
}

beast::error_code UpstreamConnection::as_timeout(const beast::error_code& error) const {
  if (error && limit_passed()) return beast::error::timeout;
  return error;
}

beast::error_code UpstreamConnection::put_buffered(std::string* body) {
  beast::error_code error;
  const std::size_t had = body == nullptr ? 0 : body->size();
  const std::size_t room = body == nullptr ? 0 : kChunkSize - std::min(kChunkSize, had);
  parser->body_into(body, room);
  // Body bytes are taken from every piece buffered in one go (a fast stream buffers many
  // chunks); a head is parsed on its own, so that its reader is not kept for body bytes.
  parser->eager(body != nullptr);
  buffer.consume(parser->put(buffer.data(), error));
  parser->body_into(nullptr, 0);
  if (error == http::error::need_buffer) return {};
  // The bytes taken before a piece that is incomplete or malformed are this step's result;
  // the next step meets that piece again, first in the buffer.
  if (error && body != nullptr && body->size() > had) return {};
  return error;
}

beast::flat_buffer::mutable_buffers_type UpstreamConnection::read_room() {
  return buffer.prepare(beast::read_size(buffer, kChunkSize));
}

UpstreamConnection::Unasked UpstreamConnection::unasked() {
  char byte = 0;
  boost::system::error_code error;
  // The socket is non-blocking: the peek never waits.
  const std::size_t bytes =
      socket.receive(asio::buffer(&byte, 1), asio::ip::tcp::socket::message_peek, error);
  if (error == asio::error::would_block || error == asio::error::try_again) return Unasked::Nothing;
  if (!error && bytes > 0) return Unasked::Bytes;
  return Unasked::Closed;
}

bool UpstreamConnection::end_of_read(beast::error_code& error, std::size_t bytes) {
  buffer.commit(bytes);
  if (error == asio::error::eof) {
    if (!parser->got_some()) {
      error = http::error::end_of_stream;
      return true;
    }
    error = {};
    parser->put_eof(error);
    return true;
  }
  return static_cast<bool>(error);
}

}  // namespace tesmari::net
