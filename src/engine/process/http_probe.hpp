#pragma once
// The one thing the health wait and the context probe need of an HTTP client: a GET
// with a time limit on the whole exchange. An interface so that the daemon's loopback
// client plugs in unchanged and tests can answer without a server.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tesmari::engine::process {

class HttpProbe {
 public:
  struct Answer {
    unsigned status = 0;
    std::string body;
  };

  virtual ~HttpProbe() = default;

  // GET `url` (plain HTTP), with the header "authorization" when given. Nothing on a
  // transport error or when the answer has not fully arrived within `timeout`.
  virtual boost::asio::awaitable<std::optional<Answer>> get(
      std::string url, std::optional<std::string> authorization,
      std::chrono::milliseconds timeout) = 0;
};

}  // namespace tesmari::engine::process
