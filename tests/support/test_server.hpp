#pragma once
// The HTTP server framework running in the test process on an ephemeral loopback port,
// on a group of workers (one io_context per thread, as in the daemon), until the test
// shuts it down or the object goes away.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "net/connection_limits.hpp"
#include "net/handler.hpp"
#include "net/one_shot_event.hpp"
#include "util/async/worker_group.hpp"

namespace tesmari::test_support {

class TestServer {
 public:
  explicit TestServer(net::Handler service, unsigned threads = 4,
                      net::ConnectionLimits limits = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  // The executor of the worker that accepts.
  boost::asio::any_io_executor executor() { return workers_.executor(0); }

  // Completes the shutdown signal the server was given.
  void shut_down();
  // Whether `serve` has returned within `timeout`.
  bool stopped_within(std::chrono::milliseconds timeout);

 private:
  util::async::WorkerGroup workers_;
  net::OneShotEvent shutdown_;
  std::uint16_t port_ = 0;
  std::future<void> served_;
};

}  // namespace tesmari::test_support
