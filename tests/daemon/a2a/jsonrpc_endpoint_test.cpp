#include "daemon/a2a/jsonrpc_endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "daemon/a2a/task.hpp"
#include "daemon/server/routes.hpp"
#include "net/body_budget.hpp"
#include "support/net_testing.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::daemon::a2a {
namespace {

using nlohmann::json;
using test_support::body_text;
using namespace std::chrono_literals;

class JsonRpcEndpointTest : public testing::Test {
 protected:
  net::Response post(std::string body, net::Headers headers = {}) {
    const net::Handler routes = server::daemon_routes(shared);
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
      headers.append("content-type", "application/json");
      net::Request request = test_support::make_request(co_await boost::asio::this_coro::executor,
                                                        "POST", "/", headers, std::move(body));
      co_return co_await routes(request);
    });
  }
  json call(const std::string& body) {
    const net::Response response = post(body);
    EXPECT_EQ(response.status, 200);
    return json::parse(body_text(response));
  }
  // Tasks "t0" (oldest) to "t{count-1}" (newest); the even ones in context "c1".
  void store_tasks(int count) {
    auto state = shared.write();
    for (int i = 0; i < count; ++i) {
      A2aTask task{"t" + std::to_string(i), std::nullopt, "out", A2aTaskState::Completed, 0};
      if (i % 2 == 0) task.context_id = "c1";
      insert_task(state->tasks, std::move(task));
    }
  }
  std::vector<std::string> listed_ids(const std::string& params) {
    const json answer = call(R"({"id":1,"method":"tasks/list","params":)" + params + "}");
    std::vector<std::string> ids;
    for (const json& task : answer["result"]["tasks"]) ids.push_back(task["id"]);
    return ids;
  }

  const server::SharedState shared = server::new_shared_state(
      config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt);
  test_support::ScopedEnv no_token{"A2A_BEARER_TOKEN", std::nullopt};
};

TEST_F(JsonRpcEndpointTest, RequestsThatDoNotReachAMethod) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"[]",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"message/stream","params":{"message":{}},"id":3})",
       R"j({"error":{"code":-32601,"message":"streaming not supported (capabilities.streaming = false)"},"id":3,"jsonrpc":"2.0"})j"},
      {R"({"method":"Tasks/get","id":"7"})",
       R"({"error":{"code":-32601,"message":"method not found: Tasks/get"},"id":"7","jsonrpc":"2.0"})"},
      {R"({"method":5,"id":{"a":[1]},"jsonrpc":"1.0"})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":{"a":[1]},"jsonrpc":"2.0"})"},
      {R"({"method":"tasks/get","params":{"id":5},"id":7})",
       R"({"error":{"code":-32602,"message":"missing params.id"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"method":"tasks/cancel","params":[],"id":7})",
       R"({"error":{"code":-32602,"message":"missing params.id"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"method":"GetTask","params":{"id":"nope"}})",
       R"({"error":{"code":-32002,"message":"task not found"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"SendMessage","params":{"message":null},"id":1})",
       R"({"error":{"code":-32602,"message":"missing params.message.parts"},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    const net::Response response = post(c.body);
    EXPECT_EQ(response.status, 200) << c.body;
    EXPECT_EQ(body_text(response), c.answer) << c.body;
    EXPECT_EQ(response.headers.get("content-type").value_or(""), "application/json");
  }
}

TEST_F(JsonRpcEndpointTest, NumberIdsComeBackAsWrittenEvenPastTheRangeOfADouble) {
  const std::string huge_integer(1000, '7');
  for (const std::string& id :
       {std::string("1e400"), std::string("-2.5E+999"), huge_integer, std::string("1.50")}) {
    const net::Response response = post(R"({"method":"nope","id":)" + id + "}");
    EXPECT_EQ(body_text(response),
              R"({"error":{"code":-32601,"message":"method not found: nope"},"id":)" + id +
                  R"(,"jsonrpc":"2.0"})")
        << id.substr(0, 20);
  }
  // Only the id's text is kept: a number out of range anywhere else is still refused.
  EXPECT_EQ(call(R"({"method":"nope","id":1,"params":{"n":1e400}})")["error"]["code"], -32700);
}

TEST_F(JsonRpcEndpointTest, BodiesThatAreNotOneJsonValueAreParseErrors) {
  for (const std::string body : {"", "{", "{} {}", "nul"}) {
    const json answer = call(body);
    EXPECT_EQ(answer["error"]["code"], -32700) << body;
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("parse error: ")) << body;
    EXPECT_TRUE(answer["id"].is_null());
  }
}

TEST_F(JsonRpcEndpointTest, TheBodyIsReadUpToTwoMebibytes) {
  const std::string call_text = R"({"id":1,"method":"tasks/list","pad":")";
  std::string exact =
      call_text + std::string(kJsonRpcBodyLimit - call_text.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kJsonRpcBodyLimit);
  EXPECT_EQ(body_text(post(exact)), R"({"id":1,"jsonrpc":"2.0","result":{"tasks":[]}})");
  EXPECT_EQ(
      body_text(post(exact + " ")),
      R"({"error":{"code":-32700,"message":"malformed request body"},"id":null,"jsonrpc":"2.0"})");
}

// A body of a connection that finds the daemon's body budget taken by another: its read
// waits for room and gives up after the budget's wait limit.
class BodyOverBudget final : public net::BodySource {
 public:
  BodyOverBudget(std::shared_ptr<net::BodyBudget> budget,
                 const boost::asio::any_io_executor& executor)
      : connection_(std::move(budget), "192.0.2.1", net::PeerPlace::Remote),
        room_(connection_.open_body(executor, {})) {}
  std::optional<std::uint64_t> declared_length() const override { return kCall.size(); }
  boost::asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::string& out, std::size_t max) override {
    const std::size_t n = std::min(max, kCall.size() - sent_);
    out.append(kCall.substr(sent_, n));
    sent_ += n;
    co_return n;
  }
  net::BodyRoom* room() override { return &room_; }
  void release_room() override { room_ = {}; }

  static constexpr std::string_view kCall = R"({"id":1,"method":"tasks/list"})";

 private:
  net::ConnectionBodyBudget connection_;
  net::BodyRoom room_;
  std::size_t sent_ = 0;
};

TEST_F(JsonRpcEndpointTest, ABodyTheBudgetHasNoRoomForIsAnsweredThatTheDaemonIsBusy) {
  const auto budget = std::make_shared<net::BodyBudget>(64 << 10, 64 << 10, 1ms);
  const net::Handler routes = server::daemon_routes(shared);
  const auto post_over_budget = [&] {
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
      const auto executor = co_await boost::asio::this_coro::executor;
      net::RequestHead head;
      head.method = "POST";
      head.target = "/";
      head.peer = test_support::kLoopbackPeer;
      head.headers.append("content-type", "application/json");
      net::Request request(std::move(head), std::make_unique<BodyOverBudget>(budget, executor),
                           net::OneShotEvent(executor));
      co_return co_await routes(request);
    });
  };
  // A body of the machine's own client holds all of the room: what is let in, and as a body
  // too young to judge its window of the room kept for bodies that finish.
  boost::asio::io_context elsewhere;
  net::ConnectionBodyBudget other_connection(budget, "127.0.0.1", net::PeerPlace::Local);
  net::BodyRoom held = other_connection.open_body(elsewhere.get_executor(), {});
  held.begin(64 << 10);
  ASSERT_EQ(held.take_at_once(64 << 10), 32u << 10);
  ASSERT_EQ(held.take_at_once(32 << 10), 32u << 10);

  const net::Response busy = post_over_budget();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(
      body_text(busy),
      R"({"error":{"code":-32003,"message":"server busy: tesmari is holding too many request bodies; try again shortly"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(busy.headers.get("content-type").value_or(""), "application/json");

  held = {};
  EXPECT_EQ(body_text(post_over_budget()), R"({"id":1,"jsonrpc":"2.0","result":{"tasks":[]}})");
}

TEST_F(JsonRpcEndpointTest, TheBearerTokenIsCheckedWhenSet) {
  const std::string list = R"({"id":1,"method":"tasks/list"})";
  EXPECT_EQ(post(list).status, 200);
  test_support::ScopedEnv token("A2A_BEARER_TOKEN", "tok");
  const net::Response refused = post(list);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(
      body_text(refused),
      R"({"error":{"code":-32001,"message":"unauthorized: invalid or missing bearer token"},"id":null,"jsonrpc":"2.0"})");
  net::Headers bearer;
  bearer.append("Authorization", "Bearer tok");
  EXPECT_EQ(post(list, bearer).status, 200);
  test_support::ScopedEnv empty_token("A2A_BEARER_TOKEN", "");
  EXPECT_EQ(post(list).status, 200);
}

TEST_F(JsonRpcEndpointTest, LookupAndCancelReturnTheStoredTask) {
  store_tasks(3);
  const json got = call(R"({"id":1,"method":"tasks/get","params":{"id":"t1"}})");
  EXPECT_EQ(got["result"]["id"], "t1");
  EXPECT_EQ(got["result"]["status"]["state"], "TASK_STATE_COMPLETED");
  const json cancelled = call(R"({"id":1,"method":"CancelTask","params":{"id":"t1"}})");
  EXPECT_EQ(cancelled, got);
  EXPECT_EQ(call(R"({"id":1,"method":"tasks/get","params":{"id":"t1"}})"), got);
}

TEST_F(JsonRpcEndpointTest, ListingLimitsAndFilters) {
  store_tasks(101);
  EXPECT_EQ(listed_ids("{}").size(), 50u);
  EXPECT_EQ(listed_ids(R"({"limit":0})").size(), 0u);
  const std::vector<std::string> all = listed_ids(R"({"limit":1000})");
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front(), "t100");
  EXPECT_EQ(all.back(), "t1");
  for (const char* odd : {R"({"limit":-3})", R"({"limit":2.0})", R"({"limit":1e2})",
                          R"({"limit":"7"})", R"({"limit":null})", "[]"}) {
    EXPECT_EQ(listed_ids(odd).size(), 50u) << odd;
  }
  EXPECT_EQ(listed_ids(R"({"limit":2})"), (std::vector<std::string>{"t100", "t99"}));
  EXPECT_EQ(listed_ids(R"({"contextId":"c1","limit":3})"),
            (std::vector<std::string>{"t100", "t98", "t96"}));
}

}  // namespace
}  // namespace tesmari::daemon::a2a
