#pragma once
// A client that takes what a server sends slowly and steadily through a small receive
// buffer, as a reader at the end of a slow link does: the server's socket fills, and its
// writes wait for seconds at a time while the client still takes bytes. It sends its
// request's bytes as given (HTTP/1.1 or HTTP/2 alike) and keeps every byte it reads.
// Blocking, single-threaded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tesmari::test_support {

class SlowReader {
 public:
  // Connects to the server on this machine's loopback address at `port` with a receive
  // buffer of `receive_buffer` bytes, and sends `request`.
  SlowReader(std::uint16_t port, std::string_view request, int receive_buffer = 4096);

  // Reads at about `bytes_per_second` for `time`, or until the server closes the
  // connection, or `enough(received())` holds.
  void read(std::chrono::milliseconds time, std::size_t bytes_per_second,
            const std::function<bool(std::string_view)>& enough = {});

  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string received_;
  bool closed_ = false;
};

}  // namespace tesmari::test_support
