#include "daemon/server/acestep_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/net_testing.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

TEST(AceStepClient, AnswersATransportFailureWithTheClientsErrorText) {
  const auto submitted = test_support::run_on_this_thread(
      []() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
        AceStepClient client("127.0.0.1", test_support::closed_port());
        const nlohmann::json input = {{"prompt", "x"}};
        co_return co_await client.submit(input);
      });
  ASSERT_FALSE(submitted.has_value());
  EXPECT_THAT(submitted.error(), testing::HasSubstr("refused"));
}

}  // namespace
}  // namespace tesmari::daemon::server
