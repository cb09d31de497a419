#include "platform/posix/proc_stat.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/fake_proc.hpp"

namespace tesmari::platform::posix {
namespace {
namespace fs = std::filesystem;
using test_support::stat_line;

struct StatCase {
  const char* what;
  std::string text;
  std::optional<std::uint64_t> start_time;  // nothing: the stat is not read
};

TEST(ReadProcStat, ReadsTheGroupSessionAndStartTimeOrNothing) {
  const std::string long_name(3000, 'x');
  const StatCase cases[] = {
      {"plain", stat_line(42, "sleep", 40, 41, 12345), 12345},
      {"name with blanks and parentheses", stat_line(42, "a) (b c", 40, 41, 12345), 12345},
      {"cut before the start time", "42 (sleep) S 1 40 41 0 -1 4194560 0 0\n", std::nullopt},
      {"group not a number", "42 (sleep) S 1 x 41 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5\n",
       std::nullopt},
      {"no name", "42 sleep S 1 40 41 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5\n", std::nullopt},
      {"larger than a stat line can be", stat_line(42, long_name + long_name, 40, 41, 5),
       std::nullopt},
  };
  for (const StatCase& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FakeProc proc;
    proc.add_text(42, c.text);
    const auto stat = read_proc_stat(42, proc.path());
    ASSERT_EQ(stat.has_value(), c.start_time.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->process_group, 40);
    EXPECT_EQ(stat->session, 41);
    EXPECT_EQ(stat->start_time, *c.start_time);
  }
}

TEST(ReadProcStat, AProcessThatIsGoneOrFailsTheReadIsNothingAndNeverThrows) {
  // A read that fails after the open succeeded, as it does for a process that ends in
  // between: a folder in place of the file.
  test_support::FakeProc proc;
  fs::create_directories(proc.path() / "42" / "stat");
  EXPECT_FALSE(read_proc_stat(42, proc.path()));
  EXPECT_FALSE(read_proc_stat(43, proc.path()));

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(read_proc_stat(child));

  const auto own = read_proc_stat(::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->process_group, ::getpgrp());
  EXPECT_EQ(own->session, ::getsid(0));
}

TEST(ReadAllProcStats, ListsEveryReadableProcessFolder) {
  test_support::FakeProc proc;
  proc.add(7, 7, 7, 100);
  proc.add(8, 7, 7, 200);
  proc.add_text(9, "garbage");
  fs::create_directories(proc.path() / "10" / "stat");
  fs::create_directories(proc.path() / "sys");
  fs::create_directory_symlink("7", proc.path() / "self");

  const auto stats = read_all_proc_stats(proc.path());
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.at(7).start_time, 100u);
  EXPECT_EQ(stats.at(8).process_group, 7);
}

}  // namespace
}  // namespace tesmari::platform::posix
