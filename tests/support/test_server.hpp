#pragma once
// The HTTP server framework running in the test process on an ephemeral loopback port,
// with a few worker threads, until the test shuts it down or the object goes away.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "net/handler.hpp"
#include "net/one_shot_event.hpp"

namespace tesmari::test_support {

class TestServer {
 public:
  explicit TestServer(net::Handler service, unsigned threads = 4);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Completes the shutdown signal the server was given.
  void shut_down();
  // Whether `serve` has returned within `timeout`.
  bool stopped_within(std::chrono::milliseconds timeout);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  net::OneShotEvent shutdown_;
  std::uint16_t port_ = 0;
  std::future<void> served_;
  std::vector<std::thread> threads_;
};

}  // namespace tesmari::test_support
