/*
 * Checks where the Hugging Face hub cache lies and how a file of a cached repository is found in
 * it. The search follows the revision named by refs/main, then refs/master, and then takes the
 * newest snapshot that holds the file with content. Names from the caller and from the ref files
 * become path parts, so those that could lead elsewhere are refused.
 */
#include "engine/recipe/hf_cache.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(HfHubDir, TakesTheTrimmedHfHomeElseTheHomeCache) {
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv hf_home("HF_HOME", "  /data/hf cache \n");
    EXPECT_EQ(hf_hub_dir(), fs::path("/data/hf cache/hub"));
  }
  // A blank HF_HOME counts as unset, while blanks inside a value, as above, are kept.
  ScopedEnv hf_home("HF_HOME", " ");
  EXPECT_EQ(hf_hub_dir(), fs::path("/home/ana/.cache/huggingface/hub"));
}

class HfSnapshotFileTest : public ::testing::Test {
 protected:
  fs::path repo() const { return hub_ / "models--org--repo"; }
  fs::path snapshot_file(std::string_view revision, std::string_view content) const {
    return hub_.write(repo() / "snapshots" / revision / "config.json", content);
  }
  void set_ref(std::string_view branch, std::string_view revision) const {
    hub_.write(repo() / "refs" / branch, revision);
  }
  std::optional<fs::path> find(std::string_view repo_id = "org/repo",
                               std::string_view file = "config.json") const {
    return hf_snapshot_file(hub_.path(), repo_id, file);
  }

  TempDir hub_;
};

TEST_F(HfSnapshotFileTest, RefusesNamesThatLeaveTheCache) {
  snapshot_file("abc", "{}");
  set_ref("main", "abc");
  // The explicit length 3 keeps the NUL in the last name; from the literal alone the view would
  // end at "a".
  const std::string_view refused[] = {"", "../x", "a/b", "a\\b", "..", {"a\0b", 3}};
  for (std::string_view file : refused) {
    EXPECT_FALSE(find("org/repo", file)) << file;
  }
  EXPECT_FALSE(find("repo"));
  EXPECT_FALSE(find("org/../repo"));
  EXPECT_EQ(find(), repo() / "snapshots/abc/config.json");
}

TEST_F(HfSnapshotFileTest, FollowsMainThenMasterThenTheNewestSnapshot) {
  const fs::path old_copy = snapshot_file("old", "{}");
  const fs::path new_copy = snapshot_file("new", "{}");
  snapshot_file("empty", "");
  fs::create_directories(repo() / "snapshots/without");
  // The folder times are set after all files are written, because adding a file changes its
  // folder's time. The two newest folders hold no usable file and must be passed over.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(repo() / "snapshots/old", now - std::chrono::hours(2));
  fs::last_write_time(repo() / "snapshots/new", now - std::chrono::hours(1));
  fs::last_write_time(repo() / "snapshots/empty", now);
  fs::last_write_time(repo() / "snapshots/without", now);
  EXPECT_EQ(find(), new_copy);

  // A ref outranks age, so the older copy wins, and its CRLF is trimmed.
  set_ref("master", "old\r\n");
  EXPECT_EQ(find(), old_copy);
  // A main revision without a usable file falls through to master, not straight to the newest
  // snapshot.
  set_ref("main", "empty");
  EXPECT_EQ(find(), old_copy);
  set_ref("main", "without");
  EXPECT_EQ(find(), old_copy);
  set_ref("main", " new\n");
  EXPECT_EQ(find(), new_copy);
}

TEST_F(HfSnapshotFileTest, PassesOverARevisionThatIsNotOneFolderName) {
  const fs::path only_copy = snapshot_file("abc", "{}");
  // A decoy: both refs below, followed literally from the snapshots folder, would end in the
  // repository folder and find this file.
  hub_.write(repo() / "config.json", "{\"outside\": true}");
  set_ref("main", "..");
  set_ref("master", "abc/../..");
  EXPECT_EQ(find(), only_copy);
}

TEST_F(HfSnapshotFileTest, FindsNothingInAnEmptyCache) {
  EXPECT_FALSE(find());
  snapshot_file("abc", "");
  EXPECT_FALSE(find());
}

}  // namespace
}  // namespace tesmari::engine::recipe
