#include "main/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/routes.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "support/temp_dir.hpp"
#include "util/text_lines.hpp"

namespace tesmari::main {
namespace {

using daemon::log_buffer::LogBuffer;

// A /v1 request naming a model of 1 MB: the daemon logs the name when it looks for the
// recipe and when the load fails. Neither the log file's lines nor the ring's entries may
// hold it whole.
TEST(ProcessLog, AHugeModelNameLeavesTheLogFileAndTheRingBounded) {
  const test_support::RecipeTree no_recipes;
  const test_support::TempDir dir;
  const std::filesystem::path file = dir / "tesmari.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const auto buffer = LogBuffer::create();
  const std::unique_ptr<log::Subscriber> subscriber =
      process_subscriber(*log::LogFilter::parse("trace"), fd, Colour::Off, buffer);

  const std::string model(1 << 20, 'm');
  net::Response response;
  {
    const log::testing::ScopedSubscriber scope(*subscriber);
    const net::Handler service = daemon::server::daemon_routes(
        daemon::server::new_shared_state(config::DaemonConfig{}, buffer, std::nullopt));
    response = test_support::call_service(
        service, "POST", "/v1/chat/completions",
        nlohmann::json{{"model", model}, {"messages", nlohmann::json::array()}}.dump());
  }
  ::close(fd);
  EXPECT_NE(response.status, 200);

  const std::string failure = "Model load failed: Recipe not found: " + model;
  const std::string cut_failure = log::bounded_message(failure, failure.size());
  const auto entries = buffer->entries(0, LogBuffer::kCapacity);
  std::vector<std::string> messages;
  for (const auto& entry : entries) {
    EXPECT_LE(entry.message.size(), log::kMaxMessageBytes);
    messages.push_back(entry.message);
  }
  EXPECT_NE(std::ranges::find(messages, cut_failure), messages.end());
  EXPECT_TRUE(cut_failure.ends_with(fmt::format("\u2026 [{} bytes]", failure.size())));

  const std::string text = test_support::read_file(file);
  const std::vector<std::string_view> lines = util::split_lines(text);
  for (const std::string_view line : lines) {
    // The time, the level and the target come before the message.
    EXPECT_LE(line.size(), log::kMaxMessageBytes + 100);
  }
  const std::string suffix = " ERROR tesmari::daemon::proxy: " + cut_failure;
  EXPECT_NE(
      std::ranges::find_if(lines, [&](std::string_view line) { return line.ends_with(suffix); }),
      lines.end());
}

}  // namespace
}  // namespace tesmari::main
