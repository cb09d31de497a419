#include "daemon/server/vram_cache.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::server {
namespace {
namespace fs = std::filesystem;

const std::string kPrint = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

VramCache load_text(const std::string& text) {
  test_support::TempDir dir;
  { std::ofstream(dir.path() / "vram_cache.json", std::ios::binary) << text; }
  return VramCache::load(dir.path());
}

TEST(VramCache, SavesTheFileByteForByte) {
  test_support::TempDir dir;
  VramCache cache;
  ASSERT_TRUE(cache.save(dir.path()).has_value());
  EXPECT_EQ(read(dir.path() / "vram_cache.json"), "{\n  \"entries\": {}\n}");

  cache.entries[kPrint] = VramCacheEntry{"qwen \"3\"\\8b\n", 20480, 1767225600};
  const fs::path nested = dir.path() / "new" / "config";
  ASSERT_TRUE(cache.save(nested).has_value());
  EXPECT_EQ(read(nested / "vram_cache.json"),
            "{\n"
            "  \"entries\": {\n"
            "    \"" +
                kPrint +
                "\": {\n"
                "      \"recipe_name\": \"qwen \\\"3\\\"\\\\8b\\n\",\n"
                "      \"vram_mb\": 20480,\n"
                "      \"updated_at\": 1767225600\n"
                "    }\n"
                "  }\n"
                "}");
  EXPECT_EQ(VramCache::load(nested).entries, cache.entries);
}

TEST(VramCache, RecordReplacesAndStampsTheEntry) {
  VramCache cache;
  const auto before = util::unix_seconds_now();
  cache.record(kPrint, "first", 100);
  cache.record(kPrint, "second", 200);
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries[kPrint].recipe_name, "second");
  EXPECT_EQ(cache.entries[kPrint].vram_mb, 200u);
  EXPECT_GE(cache.entries[kPrint].updated_at, before);
  EXPECT_LE(cache.entries[kPrint].updated_at, util::unix_seconds_now());
}

TEST(VramCache, LoadsStrictlyAndDiscardsAFaultyFileWhole) {
  struct Case {
    std::string text;
    std::size_t entries;
  };
  const std::string entry = R"("recipe_name": "m", "vram_mb": 5)";
  const Case cases[] = {
      {"{}", 0},
      {R"({"entries": {"a": {)" + entry + R"(, "updated_at": 7}}})", 1},
      {R"({"entries": {"a": {)" + entry + R"(}}, "other": [1]})", 1},             // no time: 0
      {R"({"entries": {"a": {)" + entry + R"(, "note": null}}})", 1},             // unknown member
      {R"({"entries": {"a": {)" + entry + R"(}, "a": {)" + entry + R"(}}})", 1},  // later one wins
      {R"({"entries": {"a": {"recipe_name": "m"}}})", 0},                         // no vram_mb
      {R"({"entries": {"a": {"recipe_name": "m", "vram_mb": -5}}})", 0},
      {R"({"entries": {"a": {"recipe_name": "m", "vram_mb": 5.5}}})", 0},
      {R"({"entries": {"a": {"recipe_name": 3, "vram_mb": 5}}})", 0},
      {R"({"entries": {"a": {)" + entry + R"(, "vram_mb": 6}}})", 0},   // member twice
      {R"({"entries": {}, "entries": {"a": {)" + entry + R"(}}})", 0},  // entries twice
      {R"({"entries": {"a": {)" + entry + R"(}}} trailing)", 0},
      {R"([])", 0},
      {"{\"entries\": {\"a\": {\"recipe_name\": \"\xFF\", \"vram_mb\": 5}}}", 0},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(c.text).entries.size(), c.entries) << c.text;
  EXPECT_EQ(load_text(R"({"entries": {"a": {)" + entry + "}}}").entries.at("a"),
            (VramCacheEntry{"m", 5, 0}));
}

TEST(VramCache, WithoutAFolderStartsEmptyAndWritesNothing) {
  EXPECT_TRUE(VramCache::load(std::nullopt).entries.empty());
  VramCache cache;
  cache.record(kPrint, "m", 1);
  EXPECT_TRUE(cache.save(std::nullopt).has_value());

  test_support::TempDir dir;
  EXPECT_TRUE(VramCache::load(dir.path()).entries.empty());  // no file
  fs::create_directories(dir.path() / "vram_cache.json");
  EXPECT_FALSE(cache.save(dir.path()).has_value());  // a folder in the way
}

}  // namespace
}  // namespace tesmari::daemon::server
