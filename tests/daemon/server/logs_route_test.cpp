#include "daemon/server/logs_route.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/logs_answer_bound.hpp"
#include "daemon/server/routes.hpp"
#include "support/net_testing.hpp"

namespace tesmari::daemon::server {
namespace {

using log_buffer::LogLevel;
using log_buffer::LogSource;
using test_support::body_text;
using test_support::call_service;

class LogsRouteTest : public testing::Test {
 protected:
  net::Response get(const std::string& target) { return call_service(service, "GET", target); }

  // The ids of a 200 answer.
  std::vector<std::uint64_t> ids(const std::string& target) {
    const net::Response response = get(target);
    EXPECT_EQ(response.status, 200) << target;
    const auto body = nlohmann::json::parse(body_text(response));
    std::vector<std::uint64_t> out;
    for (const auto& entry : body.at("entries")) {
      out.push_back(entry.at("id").get<std::uint64_t>());
    }
    return out;
  }

  static std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id = first; id <= last; ++id) out.push_back(id);
    return out;
  }

  const std::shared_ptr<log_buffer::LogBuffer> buffer = log_buffer::LogBuffer::create();
  const net::Handler service =
      daemon_routes(new_shared_state(config::DaemonConfig{}, buffer, std::nullopt));
};

TEST_F(LogsRouteTest, SelectsTheNewestOrTheEntriesAfterAnId) {
  EXPECT_EQ(body_text(get("/api/logs")), R"({"entries":[]})");
  for (int i = 1; i <= 2500; ++i) {
    buffer->push(LogSource::Backend, LogLevel::Stdout, "line " + std::to_string(i));
  }
  EXPECT_EQ(ids("/api/logs"), range(2301, 2500));
  EXPECT_EQ(ids("/api/logs?limit=100000"), range(501, 2500));
  EXPECT_EQ(ids("/api/logs?since=2400&limit=10"), range(2401, 2410));
  EXPECT_EQ(ids("/api/logs?since=0&limit=5"), range(2496, 2500));
  EXPECT_EQ(ids("/api/logs?since=%2B10&limit=%2B3&other=x"), range(501, 503));
  EXPECT_EQ(ids("/api/logs?since=2500"), range(1, 0));
  EXPECT_EQ(ids("/api/logs?limit=0"), range(1, 0));

  const std::string newest = body_text(get("/api/logs?since=2499"));
  EXPECT_TRUE(newest.starts_with(R"({"entries":[{"id":2500,"ts":)")) << newest;
  EXPECT_TRUE(newest.ends_with(R"(,"source":"backend","level":"stdout","message":"line 2500"}]})"))
      << newest;
}

// A client must be able to read any answer: the largest messages, escaped as much as
// they can be, stay within the bound it reads up to.
TEST_F(LogsRouteTest, AnswersWithinTheBoundOfTheirEntryCount) {
  std::string keys;
  while (keys.size() < log::kMaxMessageBytes) keys += "sk-unsloth- ";
  const std::string messages[] = {
      std::string(log::kMaxMessageBytes, '\x01'),
      std::string(log::kMaxMessageBytes + 1000, '\x1b'),
      std::string(log::kMaxMessageBytes, '\xFF'),
      keys,
  };
  for (const std::string& message : messages) {
    buffer->push(LogSource::Backend, LogLevel::Stderr, message);
    const std::string one = body_text(get("/api/logs?since=0&limit=1"));
    EXPECT_LE(one.size(), max_logs_answer_bytes(1));
  }
  EXPECT_LE(body_text(get("/api/logs?limit=2000")).size(), max_logs_answer_bytes(4));
  // The bound is not loose: a message of control characters comes close to it.
  buffer->push(LogSource::Backend, LogLevel::Stderr, messages[0]);
  EXPECT_GT(body_text(get("/api/logs?since=0&limit=1")).size(), 6 * log::kMaxMessageBytes);
}

TEST_F(LogsRouteTest, RefusesAQueryThatDoesNotRead) {
  struct Case {
    const char* target;
    const char* text;
  };
  for (const Case& c : {
           Case{"/api/logs?limit=1&limit=2", "duplicate field `limit`"},
           Case{"/api/logs?limit=abc", "invalid digit found in string"},
           Case{"/api/logs?since=-1", "invalid digit found in string"},
           Case{"/api/logs?since=", "cannot parse integer from empty string"},
           Case{"/api/logs?limit=18446744073709551616", "number too large to fit in target type"},
       }) {
    const net::Response response = get(c.target);
    EXPECT_EQ(response.status, 400) << c.target;
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(body_text(response), std::string("Failed to deserialize query string: ") + c.text)
        << c.target;
  }
}

TEST_F(LogsRouteTest, NeverServesAnApiKeyWhateverWroteIt) {
  buffer->push(LogSource::Backend, LogLevel::Stdout, "INFO: API Key: sk-unsloth-0123456789abcdef");
  buffer->push(LogSource::Daemon, LogLevel::Info, "key sk-unsloth-fedcba9876543210 seen");
  buffer->push(LogSource::Backend, LogLevel::Stderr, "bad \xff byte");
  const std::string body = body_text(get("/api/logs"));
  EXPECT_EQ(body.find("456789abcdef"), std::string::npos) << body;
  EXPECT_EQ(body.find("9876543210"), std::string::npos) << body;
  const auto entries = nlohmann::json::parse(body).at("entries");
  EXPECT_EQ(entries[0].at("message"), "INFO: API Key: sk-unsloth-0123…");
  EXPECT_EQ(entries[1].at("message"), "key sk-unsloth-fedc… seen");
  EXPECT_EQ(entries[2].at("message"), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace tesmari::daemon::server
