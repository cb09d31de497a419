#include "engine/opencode_plugin/opencode_config.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::engine::opencode_plugin {
namespace {
namespace fs = std::filesystem;
using test_support::read_file;

TEST(ReadOpencodeConfig, TellsAMissingFileFromOneThatDoesNotRead) {
  test_support::TempDir dir;
  const fs::path path = dir / "opencode.json";
  struct Case {
    const char* text;  // null: no file
    bool found;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, false,
       "OpenCode config not found at " + path.string() +
           "\nRun `opencode` first to create a default config."},
      {"{\"a\": 1,\n \"a\": 2}", true,
       "Failed to parse " + path.string() + ": duplicate field `a` at line 2 column 4"},
      {"{\"plugin\": [],}", true,
       "Failed to parse " + path.string() + ": trailing comma at line 1 column 15"},
      {"{} {}", true,
       "Failed to parse " + path.string() + ": trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.text) dir.write("opencode.json", c.text);
    const auto read = read_opencode_config(path);
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error().file_found, c.found) << c.message;
    EXPECT_EQ(read.error().message, c.message);
  }

  const auto no_path = read_opencode_config(std::nullopt);
  EXPECT_FALSE(no_path.error().file_found);
  EXPECT_EQ(no_path.error().message, "Cannot determine config directory");
}

TEST(WriteOpencodeConfig, WritesSortedTwoSpaceUtf8AndKeepsTheMode) {
  test_support::TempDir dir;
  const fs::path path = dir.write("opencode.json", "{}");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto document = nlohmann::json::parse(
      R"({"zeta": [1.5, -2, 18446744073709551615, {}, []], "Ä": "grün", "a": {"y": null, "b": true}})");

  ASSERT_TRUE(write_opencode_config(path, document).has_value());
  EXPECT_EQ(read_file(path),
            "{\n  \"a\": {\n    \"b\": true,\n    \"y\": null\n  },\n"
            "  \"zeta\": [\n    1.5,\n    -2,\n    18446744073709551615,\n    {},\n    []\n  ],\n"
            "  \"Ä\": \"grün\"\n}\n");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteOpencodeConfig, AFailedWriteNamesTheFile) {
  test_support::TempDir dir;
  const fs::path path = dir / "gone" / "opencode.json";
  EXPECT_EQ(write_opencode_config(path, nlohmann::json::object()).error(),
            "Failed to write " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace tesmari::engine::opencode_plugin
