#pragma once
// An HttpProbe over Beast for tests that talk to the fake back-end.

#include "engine/process/http_probe.hpp"

namespace tesmari::test_support {

class BeastHttpProbe : public engine::process::HttpProbe {
 public:
  boost::asio::awaitable<std::optional<Answer>> get(std::string url,
                                                    std::optional<std::string> authorization,
                                                    std::chrono::milliseconds timeout) override;
};

}  // namespace tesmari::test_support
