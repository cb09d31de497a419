#include "config/daemon_config.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::config {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::ScopedEnv;
using test_support::TempDir;

class LoadConfigTest : public ::testing::Test {
 protected:
  fs::path system_file(std::string_view text) const {
    return dir_.write("system/config.toml", text);
  }
  void user_file(std::string_view text) const { dir_.write("user/config.toml", text); }
  DaemonConfig load() const { return load_config_from(dir_ / "system/config.toml", dir_ / "user"); }

  TempDir dir_;
};

TEST_F(LoadConfigTest, WithoutFilesGivesTheDefaults) {
  LogCapture log;
  const DaemonConfig config = load_config_from(dir_ / "none.toml", std::nullopt);
  EXPECT_EQ(config.daemon_port, 11435);
  EXPECT_EQ(config.backend_port_base, 11436);
  EXPECT_EQ(config.backend_host, "127.0.0.1");
  EXPECT_EQ(config.keepalive_secs, 900u);
  EXPECT_EQ(config.health_check_secs, 300u);
  EXPECT_EQ(config.health_check_interval_ms, 2000u);
  EXPECT_TRUE(config.auto_load);
  EXPECT_FALSE(config.auto_evict);
  EXPECT_FALSE(config.verbose);
  EXPECT_FALSE(config.allow_custom_binaries);
  EXPECT_TRUE(config.runtimes.empty());
  EXPECT_FALSE(config.vllm_path);
  EXPECT_FALSE(config.llama_server_path);
  EXPECT_EQ(config.comfyui_url, "");
  EXPECT_EQ(config, DaemonConfig{});
  EXPECT_EQ(load(), DaemonConfig{});
  EXPECT_TRUE(log.events().empty());
}

TEST_F(LoadConfigTest, UserFileOverridesSystemFileKeyByKey) {
  system_file(
      "[daemon]\nport = 12000\nhost = \"10.0.0.2\"\n[paths]\nvllm = \"/opt/vllm\"\n"
      "[integrations]\ncomfyui_url = \"http://comfy:8188\"\n");
  user_file("[timeouts]\nhealth_check_secs = 5\n");
  DaemonConfig config = load();
  EXPECT_EQ(config.daemon_port, 12000);
  EXPECT_EQ(config.backend_host, "10.0.0.2");
  EXPECT_EQ(config.health_check_secs, 5u);
  EXPECT_EQ(config.comfyui_url, "http://comfy:8188");

  user_file(
      "[daemon]\nport = 13000\nauto_load = false\n[paths]\nllama-server = \"/ls\"\n"
      "[integrations]\ncomfyui_url = \"\"\n");
  config = load();
  EXPECT_EQ(config.daemon_port, 13000);
  EXPECT_EQ(config.backend_host, "10.0.0.2");
  EXPECT_FALSE(config.auto_load);
  EXPECT_EQ(config.vllm_path, "/opt/vllm");
  EXPECT_EQ(config.llama_server_path, "/ls");
  EXPECT_EQ(config.comfyui_url, "");
}

TEST_F(LoadConfigTest, RuntimeEntriesAreReplacedWhole) {
  system_file(
      "[runtimes.sg]\npath = \"/a/sglang\"\nargs = [\"-m\"]\n"
      "[runtimes.kept]\npath = \"k\"\n");
  user_file("[runtimes.sg]\npath = \"/b/sglang\"\n");
  const DaemonConfig config = load();
  EXPECT_EQ(config.runtimes,
            (RuntimeMap{{"sg", RuntimeConfig{"/b/sglang", {}}}, {"kept", RuntimeConfig{"k", {}}}}));
}

TEST_F(LoadConfigTest, UnparsableUserFileWarnsAndKeepsTheSystemValues) {
  system_file("[daemon]\nport = 12000\n");
  user_file("[daemon]\nport = \"x\"\nverbose = true\n");
  LogCapture log;
  const DaemonConfig config = load();
  EXPECT_EQ(config.daemon_port, 12000);
  EXPECT_FALSE(config.verbose);
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "tesmari::config");
  EXPECT_EQ(events[0].message,
            "Failed to parse " + (dir_ / "user/config.toml").string() +
                ": TOML parse error at line 2, column 8\n  |\n2 | port = \"x\"\n  |        ^^^\n"
                "invalid type: string \"x\", expected u16\n");
}

TEST_F(LoadConfigTest, UnreadableFilesAreSkippedSilently) {
  system_file("[daemon]\nport = 12000\n\xFF\n");
  dir_.make_dir("user/config.toml");
  LogCapture log;
  EXPECT_EQ(load(), DaemonConfig{});
  EXPECT_TRUE(log.events().empty());
}

// What Windows editors save: a UTF-8 byte order mark is read past; a UTF-16 file (from
// PowerShell 5's ">") is not read, and the warning says why.
TEST_F(LoadConfigTest, AByteOrderMarkIsReadPastAndUtf16IsNamedInTheWarning) {
  system_file("\xEF\xBB\xBF[daemon]\r\nport = 12000\r\n");
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string_view("[daemon]\r\nverbose = true\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  user_file(utf16);
  LogCapture log;
  const DaemonConfig config = load();
  EXPECT_EQ(config.daemon_port, 12000);
  EXPECT_FALSE(config.verbose);
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message,
            "Failed to parse " + (dir_ / "user/config.toml").string() +
                ": the file is UTF-16 (little-endian) text, not UTF-8; save it as UTF-8");
}

TEST_F(LoadConfigTest, StrictLoadFailsOnAFileThatExistsButDoesNotReadOrParse) {
  const auto strictly = [&] {
    return load_config_strictly_from(dir_ / "system/config.toml", dir_ / "user");
  };
  const std::string system = (dir_ / "system/config.toml").string();
  const std::string user = (dir_ / "user/config.toml").string();
  LogCapture log;
  EXPECT_EQ(strictly(), DaemonConfig{});
  system_file("[daemon]\nport = 12000\n");
  user_file("[daemon]\nverbose = true\n");
  EXPECT_EQ(strictly(), load());

  user_file("[daemon]\nport = \"x\"\nverbose = true\n");
  EXPECT_EQ(strictly().error(),
            "Failed to parse " + user +
                ": TOML parse error at line 2, column 8\n  |\n2 | port = \"x\"\n  |        ^^^\n"
                "invalid type: string \"x\", expected u16\n");
  user_file("");
  system_file("[daemon\n");
  EXPECT_TRUE(strictly().error().starts_with("Failed to parse " + system + ": TOML parse error"))
      << strictly().error();
  system_file("[daemon]\nport = 12000\n\xFF\n");
  EXPECT_EQ(strictly().error(),
            "Failed to read " + system + ": " +
                std::make_error_code(std::errc::illegal_byte_sequence).message());
  system_file("");
  fs::remove(user);
  dir_.make_dir("user/config.toml");
  EXPECT_EQ(strictly().error(), "Failed to read " + user + ": " +
                                    std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_TRUE(log.events().empty());
}

TEST(DaemonUrl, UsesTheLoopbackAddressAndTheLoadedPort) {
  TempDir dir;
  dir.write("user/config.toml", "[daemon]\nport = 12000\nhost = \"192.168.1.5\"\n");
  ScopedEnv system("TESMARI_SYSTEM_DIR", (dir / "system").string());
  ScopedEnv user("TESMARI_CONFIG_DIR", (dir / "user").string());
  EXPECT_EQ(daemon_url(), "http://127.0.0.1:12000");
}

}  // namespace
}  // namespace tesmari::config
