#pragma once
// The one thing the health wait and the context probe need of an HTTP client: a GET
// with a time limit on the whole exchange. An interface so that tests can script the
// answers and see every request; the daemon uses UpstreamHttpProbe.

#include <chrono>
#include <cstdint>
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

  // Where a GET goes: "http://{host}:{port}{path}".
  struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    bool operator==(const Target&) const = default;
  };

  virtual ~HttpProbe() = default;

  // GET over plain HTTP, with the header "authorization" when given. Nothing on a
  // transport error or when the answer has not fully arrived within `timeout`.
  virtual boost::asio::awaitable<std::optional<Answer>> get(
      Target target, std::optional<std::string> authorization,
      std::chrono::milliseconds timeout) = 0;
};

}  // namespace tesmari::engine::process
