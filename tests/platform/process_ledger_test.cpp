#include "platform/process_ledger.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/posix/proc_stat.hpp"
#include "platform/posix/tree_record.hpp"
#include "platform/process.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/spawn_now.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tesmari::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shell script leading a session of its own, started outside ChildProcess so that only
// the sweep (or the test's clean-up) can end it.
pid_t start_session(const char* script) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const char* argv[] = {"sh", "-c", script, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, "sh", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// A dead daemon's PID: a child that has been reaped.
pid_t dead_pid() {
  const pid_t dead = start_session("exit 0");
  ::waitpid(dead, nullptr, 0);
  return dead;
}

std::uint64_t start_time(pid_t pid) {
  return posix::read_proc_stat(pid).value().start_time;
}

// Kills and reaps what a test started, whatever the sweep did.
struct Sessions {
  std::vector<pid_t> leaders;
  pid_t add(const char* script) { return leaders.emplace_back(start_session(script)); }
  ~Sessions() {
    for (const pid_t leader : leaders) {
      ::kill(-leader, SIGKILL);
      ::waitpid(leader, nullptr, 0);
    }
  }
};

bool still_runs(pid_t leader) {
  return std::ranges::count(test_support::live_members(leader), leader) == 1;
}

TEST(TreeRecord, TheNextStartEndsWhatADeadDaemonLeftAndNothingElse) {
  test_support::TempDir dir;
  Sessions sessions;
  const pid_t orphan = sessions.add("sleep 30");
  const pid_t reused = sessions.add("sleep 30");
  const pid_t other_daemons = sessions.add("sleep 30");
  // A leader that ended (as its parent-death signal ends it) and left a member behind.
  const pid_t gone_leader = sessions.add("sleep 30 >/dev/null & sleep 0.2");
  const std::uint64_t gone_leader_start = start_time(gone_leader);
  ::waitpid(gone_leader, nullptr, 0);
  sessions.leaders.pop_back();
  ASSERT_TRUE(test_support::live_members(gone_leader).size() == 1);

  const pid_t dead = dead_pid();
  dir.write(std::to_string(dead),
            fmt::format("daemon {} 12345\ngroup {} {}\ngroup {} {}\ngroup {} {}\n", dead, orphan,
                        start_time(orphan), reused, start_time(reused) + 1, gone_leader,
                        gone_leader_start));
  // A daemon that still runs: this test process.
  const fs::path live_record =
      dir.write(std::to_string(::getpid()),
                fmt::format("daemon {} {}\ngroup {} {}\n", ::getpid(), start_time(::getpid()),
                            other_daemons, start_time(other_daemons)));

  EXPECT_EQ(end_abandoned_process_trees(dir.path()).ended, 2u);
  EXPECT_TRUE(test_support::group_ends_within(orphan, test_support::kPatience));
  EXPECT_TRUE(test_support::group_ends_within(gone_leader, test_support::kPatience));
  EXPECT_TRUE(still_runs(reused));
  EXPECT_TRUE(still_runs(other_daemons));
  EXPECT_FALSE(fs::exists(dir / std::to_string(dead)));
  EXPECT_TRUE(fs::exists(live_record));
  EXPECT_EQ(end_abandoned_process_trees(dir / "missing").ended, 0u);
}

// A tree of this process is never swept, whatever a record says of it: the daemon
// starts back-ends while the sweep runs.
TEST(TreeRecord, TheSweepNeverEndsATreeOfThisProcess) {
  test_support::TempDir dir;
  boost::asio::io_context context;
  SpawnRequest request;
  request.program = "sleep";
  request.args = {"30"};
  request.output = OutputMode::Null;
  auto child = test_support::spawn_now(context.get_executor(), request);
  ASSERT_TRUE(child.has_value());
  const auto leader = static_cast<pid_t>(child->id());
  const pid_t dead = dead_pid();
  const fs::path record =
      dir.write(std::to_string(dead),
                fmt::format("daemon {} 1\ngroup {} {}\n", dead, leader, start_time(leader)));

  EXPECT_EQ(end_abandoned_process_trees(dir.path()).ended, 0u);
  EXPECT_TRUE(still_runs(leader));
  EXPECT_FALSE(fs::exists(record));
}

// What an earlier process left at the temporary file's name, or something planted there,
// never keeps the record from being written: a link's target stays as it was, a FIFO
// never holds the start up, and a folder, empty or not, is no obstacle.
TEST(TreeRecord, TheTemporaryFileIsCreatedNewWhateverItsNameHeld) {
  enum class Planted { Link, Fifo, EmptyFolder, FullFolder };
  const std::string record_name = std::to_string(::getpid());
  for (const Planted planted :
       {Planted::Link, Planted::Fifo, Planted::EmptyFolder, Planted::FullFolder}) {
    SCOPED_TRACE(static_cast<int>(planted));
    test_support::TempDir dir;
    const fs::path target = dir.write("target", "keep");
    const fs::path temporary = dir / (record_name + ".tmp");
    int reader = -1;  // a FIFO's reader, so that a writer that opens it never waits
    switch (planted) {
      case Planted::Link:
        fs::create_symlink(target, temporary);
        break;
      case Planted::Fifo:
        ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
        reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
        break;
      case Planted::EmptyFolder:
        fs::create_directory(temporary);
        break;
      case Planted::FullFolder:
        fs::create_directory(temporary);
        dir.write(fs::path(record_name + ".tmp") / "inside", "x");
        break;
    }

    const auto recorded = record_process_trees_in(dir.path());
    const fs::file_status record = fs::symlink_status(dir / record_name);
    const std::string text =
        fs::is_regular_file(record) ? test_support::read_file(dir / record_name) : "";
    const auto entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    posix::forget_all_trees();
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(recorded.has_value());
    EXPECT_TRUE(fs::is_regular_file(record));
    EXPECT_TRUE(text.starts_with(fmt::format("daemon {} ", ::getpid()))) << text;
    EXPECT_EQ(test_support::read_file(target), "keep");
    // Nothing is left at a temporary name but a folder that could not be removed.
    EXPECT_EQ(entries, planted == Planted::FullFolder ? 3 : 2);
  }
}

}  // namespace
}  // namespace tesmari::platform
