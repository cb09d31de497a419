#include "engine/opencode_plugin/plugin_operations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace tesmari::engine::opencode_plugin {
namespace {
using test_support::read_file;

TEST(PluginOperations, WithoutAConfigFolderNothingIsFoundOrChanged) {
  const PluginPlaces nowhere{.config_file = std::nullopt, .source_dirs = {}};
  const PluginStatusResponse status = opencode_plugin_status(nowhere);
  EXPECT_FALSE(status.config_found);
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.entry, std::nullopt);
  EXPECT_EQ(enable_opencode_plugin(nowhere).error(), "Cannot determine config directory");
  EXPECT_EQ(disable_opencode_plugin(nowhere).error(), "Cannot determine config directory");
}

TEST(PluginOperations, EnableDisableRoundTripWithASourceFolder) {
  test_support::TempDir dir;
  const PluginPlaces places{.config_file = dir.write("opencode.json", R"({"plugin": ["x"]})"),
                            .source_dirs = {dir / "none", dir / "opencode-tesmari"}};
  dir.write("opencode-tesmari/package.json", "{}");
  const std::string entry = "file://" + (dir / "opencode-tesmari").string();

  EXPECT_EQ(enable_opencode_plugin(places).value(), "Enabled opencode-tesmari plugin: " + entry);
  EXPECT_EQ(nlohmann::ordered_json(opencode_plugin_status(places)),
            nlohmann::ordered_json::parse(R"({"config_found": true, "enabled": true, "entry": ")" +
                                          entry + "\"}"));
  EXPECT_EQ(disable_opencode_plugin(places).value(),
            "Disabled opencode-tesmari plugin (removed " + entry + ")");
  EXPECT_EQ(read_file(*places.config_file), "{\n  \"plugin\": [\n    \"x\"\n  ]\n}\n");
  EXPECT_FALSE(opencode_plugin_status(places).enabled);
}

// Notepad's "UTF-8 with BOM": the mark is read past, and the rewritten file keeps it.
TEST(PluginOperations, AFileWithAByteOrderMarkIsChangedAndKeepsIt) {
  test_support::TempDir dir;
  const PluginPlaces places{
      .config_file = dir.write("opencode.json", "\xEF\xBB\xBF{\"plugin\": []}\r\n"),
      .source_dirs = {dir / "opencode-tesmari"}};
  dir.write("opencode-tesmari/package.json", "{}");
  const std::string entry = "file://" + (dir / "opencode-tesmari").string();

  ASSERT_TRUE(enable_opencode_plugin(places)) << enable_opencode_plugin(places).error();
  EXPECT_EQ(read_file(*places.config_file),
            "\xEF\xBB\xBF{\n  \"plugin\": [\n    \"" + entry + "\"\n  ]\n}\n");
  EXPECT_TRUE(opencode_plugin_status(places).enabled);
  ASSERT_TRUE(disable_opencode_plugin(places));
  EXPECT_EQ(read_file(*places.config_file), "\xEF\xBB\xBF{\n  \"plugin\": []\n}\n");
}

}  // namespace
}  // namespace tesmari::engine::opencode_plugin
