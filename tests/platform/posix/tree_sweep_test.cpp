#include "platform/posix/tree_sweep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/regular_file.hpp"
#include "support/fake_proc.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::platform::posix {
namespace {
namespace fs = std::filesystem;

// Each planned group as its leader and the PIDs of its witnesses.
std::vector<std::pair<pid_t, std::vector<pid_t>>> groups_of(const SweepPlan& plan) {
  std::vector<std::pair<pid_t, std::vector<pid_t>>> groups;
  for (const AbandonedGroup& group : plan.groups) {
    std::vector<pid_t> witnesses;
    for (const GroupWitness& witness : group.witnesses) witnesses.push_back(witness.pid);
    std::ranges::sort(witnesses);
    groups.emplace_back(group.leader, std::move(witnesses));
  }
  std::ranges::sort(groups);
  return groups;
}

std::vector<std::string> names_of(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const fs::path& file : files) names.push_back(file.filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(PlanSweep, JudgesEveryRecordAgainstOneLookAtTheProcesses) {
  test_support::FakeProc proc;
  proc.add(100, 100, 100, 500);   // a daemon that still runs
  proc.add(101, 101, 101, 778);   // a PID once a daemon's, now another process's
  proc.add(200, 200, 200, 1000);  // a leader that still runs
  proc.add(201, 201, 201, 2000);  // a leader's PID, now another process's
  proc.add(301, 300, 300, 3100);  // members of a gone leader's group and session:
  proc.add(302, 300, 300, 2900);  //   one started after it, one before (a reused ID)
  proc.add(401, 400, 399, 4100);  // a gone leader's group in another session
  proc.add(501, 500, 500, 4900);  // a gone leader's group, reused by an older process

  test_support::TempDir records;
  const std::string own_groups = "group 200 1000\ngroup 300 3000\n";
  records.write("100", "daemon 100 500\n" + own_groups);
  records.write("900",
                "daemon 900 1\n"
                "group 200 1000\ngroup 201 1500\ngroup 300 3000\ngroup 400 4000\n"
                "group 500 5000\ngroup 600 6000\n"
                "group x 7\ngroup 1 5\nnonsense\n");
  records.write("101", "daemon 101 777\n");
  records.write("102", "group 600 6000\n");  // no owner line: swept
  records.write("900.tmp", "daemon 900 1\ngroup 200 1000\n");

  const SweepPlan plan = plan_sweep(records.path(), proc.path());
  using Groups = std::vector<std::pair<pid_t, std::vector<pid_t>>>;
  EXPECT_EQ(groups_of(plan), (Groups{{200, {200}}, {300, {301}}}));
  EXPECT_EQ(names_of(plan.spent_records), (std::vector<std::string>{"101", "102", "900"}));
  EXPECT_TRUE(plan.skipped.empty());
}

TEST(PlanSweep, SkipsARecordItCannotReadWholeAndIgnoresWhatIsNoFile) {
  test_support::FakeProc proc;
  test_support::TempDir records;
  // Larger than any record, and never read: its size alone refuses it.
  const fs::path huge = records.write("950", "");
  fs::resize_file(huge, kMaxRegularFileBytes + 1);
  ASSERT_EQ(::mkfifo((records / "960").c_str(), 0600), 0);
  records.make_dir("970");
  records.write("980", "daemon 980 1\n");

  const SweepPlan plan = plan_sweep(records.path(), proc.path());
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0], huge.string() + ": file is larger than 1 MiB");
  EXPECT_EQ(names_of(plan.spent_records), std::vector<std::string>{"980"});
}

}  // namespace
}  // namespace tesmari::platform::posix
