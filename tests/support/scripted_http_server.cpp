#include "support/scripted_http_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tesmari::test_support {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

asio::awaitable<void> ScriptedConnection::send(std::string_view bytes) {
  co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> ScriptedConnection::pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(socket_.get_executor(), duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> ScriptedConnection::send_chunk(std::string_view data) {
  co_await send(fmt::format("{:x}\r\n{}\r\n", data.size(), data));
}

void ScriptedConnection::reset() {
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

asio::awaitable<bool> ScriptedConnection::closed_by_client_within(std::chrono::milliseconds limit) {
  char byte;
  auto read = socket_.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(read) || pause(limit));
  co_return outcome.index() == 0 && std::get<0>(std::get<0>(outcome)).failed();
}

ScriptedHttpServer::ScriptedHttpServer(Script script)
    : script_(std::move(script)),
      acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  context_.stop();
  thread_.join();
}

std::string ScriptedHttpServer::url(std::string_view target) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, target);
}

std::vector<std::string> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> ScriptedHttpServer::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ScriptedHttpServer::serve(tcp::socket socket) {
  std::string request;
  auto buffer = asio::dynamic_buffer(request);
  const std::size_t head_size =
      co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::use_awaitable);
  const std::size_t total =
      head_size + content_length(std::string_view(request).substr(0, head_size));
  if (request.size() < total) {
    co_await asio::async_read(socket, buffer, asio::transfer_exactly(total - request.size()),
                              asio::use_awaitable);
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  ScriptedConnection connection(std::move(socket), std::move(request));
  co_await script_(connection);
}

ScriptedHttpServer::Script answer_with(std::string bytes) {
  return [bytes](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.send(bytes);
  };
}

std::string request_target(std::string_view request) {
  const std::size_t start = request.find(' ') + 1;
  return std::string(request.substr(start, request.find(' ', start) - start));
}

ScriptedHttpServer::Script serve_pages(std::shared_ptr<const Pages> pages,
                                       std::chrono::milliseconds delay) {
  return [pages, delay](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (delay.count() > 0) co_await connection.pause(delay);
    const auto page = pages->find(request_target(connection.request()));
    if (page == pages->end()) {
      co_await connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    } else {
      co_await connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}",
                                           page->second.size(), page->second));
    }
  };
}

ScriptedHttpServer::Script slow_answers() {
  return [](ScriptedConnection& connection) -> asio::awaitable<void> {
    const std::string& request = connection.request();
    if (request.starts_with("GET /silent ")) {
      co_await connection.pause(std::chrono::seconds(5));
      co_return;
    }
    const bool whole = request.starts_with("GET /full ");
    co_await connection.send(std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n") +
                             (whole ? "0123456789" : "012"));
    if (request.starts_with("GET /stalled ")) co_await connection.pause(std::chrono::seconds(5));
  };
}

boost::asio::awaitable<void> wait_until_seen(ScriptedConnection& connection,
                                             const SeenEvents& seen, int count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.count() < count && std::chrono::steady_clock::now() < give_up) {
    co_await connection.pause(std::chrono::milliseconds(2));
  }
}

ScriptedHttpServer::Script event_stream(std::shared_ptr<const SeenEvents> seen,
                                        BodyFraming framing) {
  return [seen, framing](ScriptedConnection& connection) -> asio::awaitable<void> {
    const bool chunked = framing == BodyFraming::Chunked;
    co_await connection.send(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n") +
                             (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n"));
    for (int i = 0; i < 4; ++i) {
      co_await wait_until_seen(connection, *seen, i);
      const std::string event = "data: " + std::to_string(i) + "\n\n";
      if (chunked) {
        co_await connection.send_chunk(event);
      } else {
        co_await connection.send(event);
      }
    }
    if (chunked) co_await connection.send("0\r\n\r\n");
  };
}

}  // namespace tesmari::test_support
