#include "hf/models/fetch_model_info.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "support/async_test.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"

namespace tesmari::hf::models {
namespace {

namespace asio = boost::asio;
using test_support::ScopedCwd;
using test_support::ScopedEnv;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;
using test_support::TempDir;

std::string answer(unsigned status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
      body.size(), body);
}

constexpr std::string_view kModelAnswer = R"({
  "safetensors": {"total": 7000, "parameters": {"BF16": 7000}},
  "tags": ["text-generation"],
  "config": {"max_position_embeddings": 4096}
})";
constexpr std::string_view kConfig =
    R"({"max_position_embeddings": 1, "num_hidden_layers": 2, "num_key_value_heads": 2, "head_dim": 4})";

// A hub that answers "org/{name}" by what the name asks for: "full" gives the model
// answer and its config.json; "noconfig" gives the model answer and 404 for the config;
// "missing" 404; "text" a body that is not JSON; "huge" a body over 16 MiB.
ScriptedHttpServer::Script fake_hub() {
  return [](ScriptedConnection& connection) -> asio::awaitable<void> {
    const std::string& request = connection.request();
    const auto asks = [&](std::string_view target) {
      return request.starts_with(fmt::format("GET {} ", target));
    };
    if (asks("/api/models/org/full") || asks("/api/models/org/noconfig")) {
      co_await connection.send(answer(200, kModelAnswer));
    } else if (asks("/org/full/raw/main/config.json")) {
      co_await connection.send(answer(200, kConfig));
    } else if (asks("/api/models/org/text")) {
      co_await connection.send(answer(200, "<html>"));
    } else if (asks("/api/models/org/huge")) {
      co_await connection.send(answer(200, "[" + std::string(17 << 20, ' ') + "]"));
    } else {
      co_await connection.send(answer(404, "{}"));
    }
  };
}

class FetchModelInfoTest : public ::testing::Test {
 protected:
  void use_hub(const ScriptedHttpServer& hub) { endpoint_.emplace("HF_ENDPOINT", hub.url("/")); }

  std::optional<HfModelInfo> fetch(std::string model) {
    return test_support::run_async(
        [&](asio::io_context&) { return fetch_model_info(pool_, model); });
  }

  TempDir root_;
  ScopedEnv hf_home_{"HF_HOME", root_.path().string()};
  ScopedCwd cwd_{root_.path()};
  std::optional<ScopedEnv> endpoint_;
  util::async::BlockingPool pool_{1};
};

TEST_F(FetchModelInfoTest, CombinesTheModelAnswerAndItsConfigThenCachesThem) {
  ScriptedHttpServer hub(fake_hub());
  use_hub(hub);
  const auto info = fetch("hf.co/org/full:Q8_0");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "org/full");
  EXPECT_EQ(info->total_params, 7000u);
  EXPECT_EQ(info->tags, std::vector<std::string>{"text-generation"});
  EXPECT_EQ(info->context_length, 4096u);  // the hub's answer comes first
  EXPECT_EQ(info->kv_cache_bytes_per_token, 4u * 2 * 2 * 4);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("GET /api/models/org/full HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[1].starts_with("GET /org/full/raw/main/config.json HTTP/1.1\r\n"));
  EXPECT_FALSE(requests[0].contains("uthorization"));

  EXPECT_EQ(fetch("org/full"), info);
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(FetchModelInfoTest, ALocalCacheHitMakesNoRequest) {
  root_.write("hub/models--org--local/refs/main", "abc");
  root_.write("hub/models--org--local/snapshots/abc/config.json", R"({"seq_length": 512})");
  ScriptedHttpServer hub(fake_hub());
  use_hub(hub);
  const auto info = fetch("org/local");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->context_length, 512u);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FetchModelInfoTest, AFailedConfigRequestLeavesTheFactsIncomplete) {
  ScriptedHttpServer hub(fake_hub());
  use_hub(hub);
  const auto info = fetch("org/noconfig");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->total_params, 7000u);
  EXPECT_EQ(info->kv_cache_bytes_per_token, std::nullopt);
}

TEST_F(FetchModelInfoTest, FailuresGiveNoFacts) {
  ScriptedHttpServer hub(fake_hub());
  use_hub(hub);
  for (const char* model : {"org/missing", "org/text", "org/huge"}) {
    EXPECT_FALSE(fetch(model)) << model;
  }
  const std::size_t asked = hub.requests().size();
  for (const char* model : {"org/..", "./org/full", "org/full/x"}) {
    EXPECT_FALSE(fetch(model)) << model;
  }
  EXPECT_EQ(hub.requests().size(), asked);

  endpoint_.emplace("HF_ENDPOINT", fmt::format("http://127.0.0.1:{}", test_support::closed_port()));
  EXPECT_FALSE(fetch("org/refused"));
}

TEST_F(FetchModelInfoTest, AHubThatDoesNotAnswerGivesNoFactsWithinTheTimeOut) {
  ScriptedHttpServer hub([](ScriptedConnection& connection) -> asio::awaitable<void> {
    co_await connection.pause(std::chrono::seconds(60));
  });
  use_hub(hub);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch("org/silent"));
  // The request's own 10-second limit ends it, well before the hub would answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  EXPECT_EQ(hub.requests().size(), 1u);
}

TEST(HubBaseUrl, ComesFromHfEndpointWithoutTrailingSlashes) {
  {
    ScopedEnv endpoint("HF_ENDPOINT", " https://mirror.example/hub// ");
    EXPECT_EQ(hub_base_url(), "https://mirror.example/hub");
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    ScopedEnv endpoint("HF_ENDPOINT", unset);
    EXPECT_EQ(hub_base_url(), "https://huggingface.co");
  }
}

}  // namespace
}  // namespace tesmari::hf::models
