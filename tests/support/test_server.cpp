#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/listener.hpp"
#include "net/server.hpp"

namespace tesmari::test_support {

TestServer::TestServer(net::Handler service, unsigned threads)
    : work_(io_.get_executor()), shutdown_(io_.get_executor()) {
  auto listener = net::Listener::bind(io_.get_executor(), "127.0.0.1", 0);
  if (!listener) {
    ADD_FAILURE() << "bind: " << listener.error();
    return;
  }
  port_ = listener->port();
  served_ = boost::asio::co_spawn(
      io_, net::serve(std::move(*listener), std::move(service), shutdown_.wait()),
      boost::asio::use_future);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestServer::~TestServer() {
  shut_down();
  if (!stopped_within(std::chrono::seconds(10))) ADD_FAILURE() << "the server did not stop";
  work_.reset();
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
}

std::string TestServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void TestServer::shut_down() {
  shutdown_.set();
}

bool TestServer::stopped_within(std::chrono::milliseconds timeout) {
  return !served_.valid() || served_.wait_for(timeout) == std::future_status::ready;
}

}  // namespace tesmari::test_support
