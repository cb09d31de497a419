#pragma once
// The daemon's HttpProbe: the loopback client of net/upstream_client.hpp.

#include "engine/process/http_probe.hpp"

namespace tesmari::engine::process {

// Answers with bodies up to kMaxBodyBytes; a larger body counts as a failed request.
// Stateless: safe for concurrent use.
class UpstreamHttpProbe : public HttpProbe {
 public:
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

  boost::asio::awaitable<std::optional<Answer>> get(Target target,
                                                    std::optional<std::string> authorization,
                                                    std::chrono::milliseconds timeout) override;
};

}  // namespace tesmari::engine::process
