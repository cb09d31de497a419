#include "daemon/server/load_route.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/async_test.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The status and parsed body of POST "/api/load" with `body`, with the model "a" (an idle
// process, first by name) loaded beforehand.
std::pair<int, nlohmann::json> post_load(const SharedState& shared, std::string body) {
  return test_support::run_async(
      [&](asio::io_context& context) -> asio::awaitable<std::pair<int, nlohmann::json>> {
        shared.write()->loaded.emplace(
            "/recipes/a.toml",
            test_support::loaded_model(context.get_executor(), "a", 1, 0s, std::nullopt));
        net::Headers headers;
        headers.append("content-type", "application/json");
        net::Request request = test_support::make_request(context.get_executor(), "POST",
                                                          "/api/load", std::move(headers), body);
        const net::Response response = co_await load_model(shared, request);
        shared.write()->loaded.clear();
        co_return std::pair<int, nlohmann::json>{
            response.status, nlohmann::json::parse(test_support::body_text(response))};
      });
}

TEST(LoadRoute, AnswersTheStatusWithTheLoadedModelInTheSingleModelFields) {
  const test_support::FakeBackendMachine machine;
  machine.recipe("fake", "backend = \"llama-cpp\"\nmodel = \"/models/fake.gguf\"\n");
  auto config = machine.config();
  config.health_check_interval_ms = 50;
  config.backend_port_base = test_support::closed_port();
  const SharedState shared =
      new_shared_state(config, log_buffer::LogBuffer::create(), std::nullopt);

  const auto before = std::chrono::steady_clock::now();
  const auto [status, json] = post_load(shared, R"({"model":"fake"})");
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json.at("running"), true);
  EXPECT_EQ(json.at("model"), "/models/fake.gguf");
  EXPECT_EQ(json.at("recipe"), "fake");
  EXPECT_EQ(json.at("backend"), "llama.cpp");
  EXPECT_TRUE(json.at("pid").is_number_unsigned());
  // Counted from the start of the back-end, within the load.
  EXPECT_LE(json.at("uptime_secs").get<std::int64_t>(),
            std::chrono::duration_cast<std::chrono::seconds>(took).count());
  EXPECT_EQ(json.at("models").size(), 2u);
  EXPECT_EQ(json.at("models").at(0).at("recipe"), "a");  // the snapshot's own order is kept

  const auto [missing_status, missing] = post_load(shared, R"({"model":"nope"})");
  EXPECT_EQ(missing_status, 500);
  EXPECT_EQ(missing, nlohmann::json({{"error", "Recipe not found: nope"}}));
}

}  // namespace
}  // namespace tesmari::daemon::server
