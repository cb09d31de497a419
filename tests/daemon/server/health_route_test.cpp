#include "daemon/server/health_route.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/server/routes.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using test_support::body_text;
using test_support::call_service;

class HealthRouteTest : public test_support::ChildReapingTest {
 protected:
  // Loads the model "a" (model "org/a") as if its back-end listened on `port`.
  void load_model_on(std::uint16_t port) {
    shared.write()->loaded.emplace(
        "/recipes/a.toml",
        test_support::loaded_model(context.get_executor(), "a", port, 0s, std::nullopt));
  }
  net::Response probe() { return call_service(daemon_routes(shared), "GET", "/health"); }
  void TearDown() override {
    shared.write()->loaded.clear();
    ChildReapingTest::TearDown();
  }

  const SharedState shared =
      new_shared_state(config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  test_support::LogCapture logs;
};

TEST_F(HealthRouteTest, NothingLoadedIsModelUnavailableWithoutAProbe) {
  shared.write()->loading.emplace("/recipes/b.toml", test_support::loading_model("b", 42, 1s));
  const net::Response response = probe();
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(body_text(response),
            R"({"status":"model_unavailable","error":"No model is currently loaded."})");
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(HealthRouteTest, TheBackEndsAnswerGivesTheOutcome) {
  struct Case {
    const char* answer;
    std::uint16_t status;
    std::string body_tail;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{}\n", 200, R"(,"model":"org/a"})"},
      {"HTTP/1.1 204 No Content\r\n\r\n", 200, R"(,"model":"org/a"})"},
      {"HTTP/1.1 401 Nope\r\nContent-Length: 0\r\n\r\n", 503,
       R"(,"model":"org/a","error":"Backend returned HTTP 401 Unauthorized"})"},
      {"HTTP/1.1 470 Custom\r\nContent-Length: 0\r\n\r\n", 503,
       R"(,"model":"org/a","error":"Backend returned HTTP 470 <unknown status code>"})"},
  };
  for (const Case& c : cases) {
    const test_support::ScriptedHttpServer backend(test_support::answer_with(c.answer));
    shared.write()->loaded.clear();
    load_model_on(backend.port());

    const net::Response response = probe();
    EXPECT_EQ(response.status, c.status) << c.answer;
    const std::string word = c.status == 200 ? "ok" : "backend_error";
    EXPECT_EQ(body_text(response), R"({"status":")" + word + R"(","backend":"http://127.0.0.1:)" +
                                       std::to_string(backend.port()) + "\"" + c.body_tail)
        << c.answer;
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_TRUE(backend.requests()[0].starts_with("GET /v1/models HTTP/1.1\r\n"));
    EXPECT_EQ(backend.requests()[0].find("authorization"), std::string::npos);
  }
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(HealthRouteTest, SendsTheCapturedKeyOfAnUnslothStudioBackEnd) {
  const test_support::ScriptedHttpServer backend(
      test_support::answer_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  load_model_on(backend.port());
  {
    engine::process::BackendProcess& process = shared.write()->loaded.begin()->second.process;
    process.recipe.backend = engine::recipe::BackendKind::UnslothStudio;
    process.api_key_slot->set("sk-unsloth-secret");
  }
  EXPECT_EQ(probe().status, 200);
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_NE(backend.requests()[0].find("authorization: Bearer sk-unsloth-secret\r\n"),
            std::string::npos);
}

TEST_F(HealthRouteTest, ClosedPortIsBackendUnavailable) {
  const std::uint16_t port = test_support::closed_port();
  load_model_on(port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const net::Response response = probe();
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(body_text(response).starts_with(R"({"status":"backend_unavailable","backend":")" +
                                              base +
                                              R"(","model":"org/a","error":"Connection failed: )"))
      << body_text(response);
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].target, "tesmari::daemon::server");
  EXPECT_TRUE(events[0].message.starts_with("Health check: backend unreachable at " + base +
                                            ". Restart llama-server. ("))
      << events[0].message;
}

TEST_F(HealthRouteTest, SilentBackEndTimesOutAfterTwoSeconds) {
  const test_support::ScriptedHttpServer backend(
      [](test_support::ScriptedConnection& connection) { return connection.pause(3s); });
  load_model_on(backend.port());
  const std::string base = "http://127.0.0.1:" + std::to_string(backend.port());

  const auto started = std::chrono::steady_clock::now();
  const net::Response response = probe();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1900ms);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(body_text(response),
            R"({"status":"timeout","backend":")" + base +
                R"(","model":"org/a","error":"Connection timed out after 2s."})");
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"Health check: connection timeout to " + base + " after 2s"});
}

}  // namespace
}  // namespace tesmari::daemon::server
