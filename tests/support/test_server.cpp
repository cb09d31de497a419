#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/listener.hpp"
#include "net/server.hpp"

namespace tesmari::test_support {

TestServer::TestServer(net::Handler service, unsigned threads, net::ConnectionLimits limits)
    : workers_(threads), shutdown_(workers_.executor(0)) {
  auto listener = net::Listener::bind(workers_.executor(0), "127.0.0.1", 0);
  if (!listener) {
    ADD_FAILURE() << "bind: " << listener.error();
    return;
  }
  port_ = listener->port();
  served_ = boost::asio::co_spawn(
      workers_.executor(0),
      net::serve(std::move(*listener), std::move(service), shutdown_.wait(), limits),
      boost::asio::use_future);
  workers_.start_threads(0);
}

TestServer::~TestServer() {
  shut_down();
  if (!stopped_within(std::chrono::seconds(10))) ADD_FAILURE() << "the server did not stop";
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
