#include <fstream>

#include <gtest/gtest.h>

#include "engine/process/lms_status.hpp"
#include "engine/process/lms_unload.hpp"
#include "support/async_test.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {

TEST(LmsRunningPort, NeedsARunningServerWithAPortInRange) {
  struct Case {
    std::string_view output;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"running":true,"port":1234})", 1234},
      {"LM Studio CLI v0.3\n{\"running\": true, \"port\": 41343}\n\n", 41343},
      {R"({"running":true,"port":1234} trailing)", std::nullopt},
      {R"({"running":false,"port":1234})", std::nullopt},
      {R"({"running":"true","port":1234})", std::nullopt},
      {R"({"running":true})", std::nullopt},
      {R"({"running":true,"port":-1})", std::nullopt},
      {R"({"running":true,"port":1234.5})", std::nullopt},
      {R"({"running":true,"port":65536})", std::nullopt},
      {R"({"running":true,"port":0})", 0},
      {"", std::nullopt},
      {"server is not running", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lms_running_port(c.output), c.port) << c.output;
}

TEST(RunLmsUnload, RunsTheUnloadCommand) {
  test_support::TempDir dir;
  const auto log = dir.path() / "calls.log";
  ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
  test_support::run_async([](boost::asio::io_context&) {
    return run_lms_unload((test_support::fake_tools_dir() / "lms").string(), "qwen3-8b");
  });
  ::unsetenv("FAKE_TOOL_LOG");
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "lms unload qwen3-8b");
}

}  // namespace
}  // namespace tesmari::engine::process
