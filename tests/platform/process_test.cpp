#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/platform.hpp"
#include "platform/start_thread.hpp"
#include "support/async_test.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/scoped_env.hpp"
#include "support/spawn_now.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::platform {
namespace {
namespace asio = boost::asio;
using test_support::run_async;
using test_support::spawn_now;

SpawnRequest shell(std::string script, OutputMode output = OutputMode::Pipe) {
  SpawnRequest request;
  request.program = "sh";
  request.args = {"-c", std::move(script)};
  request.output = output;
  return request;
}

asio::awaitable<std::string> read_all(std::optional<OutputPipe> pipe) {
  std::string out;
  std::array<char, 4096> buffer;
  while (const std::size_t n = co_await pipe->read_some(buffer)) out.append(buffer.data(), n);
  co_return out;
}

struct Finished {
  std::string out;
  std::string err;
  ExitStatus status;
};

Finished run_to_end(const SpawnRequest& request) {
  return run_async([&](asio::io_context& context) -> asio::awaitable<Finished> {
    auto child = co_await ChildProcess::spawn(context.get_executor(), request);
    EXPECT_TRUE(child.has_value());
    Finished finished;
    finished.out = co_await read_all(child->take_stdout());
    finished.err = co_await read_all(child->take_stderr());
    finished.status = (co_await child->wait()).value();
    co_return finished;
  });
}

TEST(ChildProcess, PipesBothStreamsAndReportsTheExitCode) {
  const Finished finished = run_to_end(shell("echo out; echo err >&2; exit 3"));
  EXPECT_EQ(finished.out, "out\n");
  EXPECT_EQ(finished.err, "err\n");
  EXPECT_EQ(finished.status.kind, ExitStatus::Kind::Exited);
  EXPECT_EQ(finished.status.value, 3u);
}

TEST(ChildProcess, AppliesEnvironmentChangesWorkingDirAndNullInput) {
  test_support::TempDir dir;
  ::setenv("TESMARI_TEST_REMOVED", "present", 1);
  SpawnRequest request =
      shell("cat; echo \"$TESMARI_TEST_SET|${TESMARI_TEST_REMOVED-unset}|$(pwd)\"");
  request.env = {{"TESMARI_TEST_SET", "first"},
                 {"TESMARI_TEST_SET", "second"},
                 {"TESMARI_TEST_REMOVED", std::nullopt}};
  request.working_dir = dir.path();
  const Finished finished = run_to_end(request);
  ::unsetenv("TESMARI_TEST_REMOVED");
  EXPECT_EQ(finished.out, "second|unset|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

// A descriptor that this process holds without close-on-exec (as Asio makes sockets) stays
// out of the child: once this process closes the write end of such a pipe, nobody holds it.
TEST(ChildProcess, GetsNoDescriptorButItsStandardStreams) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto child = co_await ChildProcess::spawn(context.get_executor(),
                                              shell("exec sleep 30", OutputMode::Null));
    EXPECT_TRUE(child.has_value());
    ::close(pipe_ends[1]);
    ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0) << "the child holds the pipe's write end";
    co_return;
  });
  ::close(pipe_ends[0]);
}

TEST(ChildProcess, MissingProgramAndUnrunnableFileGiveTheSystemsText) {
  test_support::TempDir dir;
  const auto not_runnable = dir.path() / "not-runnable";
  { std::ofstream(not_runnable) << "#!/bin/sh\n"; }
  asio::io_context context;
  SpawnRequest missing;
  missing.program = "tesmari-no-such-program";
  auto failed = spawn_now(context.get_executor(), missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SpawnErrorKind::NotFound);
  EXPECT_EQ(failed.error().message, "No such file or directory");

  SpawnRequest denied;
  denied.program = not_runnable.string();
  failed = spawn_now(context.get_executor(), denied);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SpawnErrorKind::PermissionDenied);
  EXPECT_EQ(failed.error().message, "Permission denied");
}

TEST(ChildProcess, LooksUpThePathAsExecvpDoes) {
  test_support::TempDir dir;
  dir.write("denied/tool", "#!/bin/sh\necho denied\n");
  const auto runnable = dir.write("runnable/tool", "#!/bin/sh\necho runnable\n");
  std::filesystem::permissions(runnable, std::filesystem::perms::owner_all);
  SpawnRequest tool;
  tool.program = "tool";
  {
    // A file that cannot run is passed over for a later one that can.
    test_support::ScopedEnv path("PATH", (dir / "denied").string() + ":" +
                                             (dir / "missing").string() + ":" +
                                             (dir / "runnable").string());
    EXPECT_EQ(run_to_end(tool).out, "runnable\n");
  }
  test_support::ScopedEnv path("PATH",
                               (dir / "missing").string() + ":" + (dir / "denied").string());
  asio::io_context context;
  const auto failed = spawn_now(context.get_executor(), tool);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SpawnErrorKind::PermissionDenied);
}

// The parent-death signal follows the thread that forked the child: children are forked
// from a thread that lives as long as the process, not from the caller's.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  asio::io_context context;
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto started = spawn_now(context.get_executor(), shell("sleep 30", OutputMode::Null));
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(child->try_wait().value().has_value());
}

// A start waits for its turn on the start thread without holding its caller's thread: on
// a context of one thread, another task runs meanwhile (here, the one that lets the start
// thread go on), and the caller then resumes on that thread.
TEST(ChildProcess, AStartLeavesTheCallersThreadToItsOtherTasks) {
  asio::io_context context;
  std::promise<void> release;
  std::future<void> released = release.get_future();
  bool blocker_released = false;
  bool started = false;
  bool started_when_other_ran = true;
  std::thread::id resumed_on;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await on_start_thread([&] {
          blocker_released =
              released.wait_for(test_support::kPatience) == std::future_status::ready;
        });
      },
      asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto child = co_await ChildProcess::spawn(context.get_executor(),
                                                  shell("exit 0", OutputMode::Null));
        EXPECT_TRUE(child.has_value());
        started = true;
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        started_when_other_ran = started;
        release.set_value();
        co_return;
      },
      asio::detached);
  context.run();
  EXPECT_FALSE(started_when_other_ran);
  EXPECT_TRUE(blocker_released) << "the start thread waited for the other task in vain";
  EXPECT_TRUE(started);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(ChildProcess, LeadsItsOwnSessionAndGroup) {
  asio::io_context context;
  auto child = spawn_now(context.get_executor(), shell("sleep 30", OutputMode::Null));
  ASSERT_TRUE(child.has_value());
  const auto pid = static_cast<pid_t>(child->id());
  const auto ids = test_support::process_ids(pid);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->process_group, pid);
  EXPECT_EQ(ids->session, pid);
  EXPECT_FALSE(child->try_wait().value().has_value());
}

TEST(ChildProcess, SignalsOnlyTreesItStartedAndStillOwns) {
  EXPECT_FALSE(signal_process_tree(0, TreeSignal::Forced));
  EXPECT_FALSE(signal_process_tree(1, TreeSignal::Forced));
  EXPECT_FALSE(signal_process_tree(static_cast<std::uint32_t>(::getpid()), TreeSignal::Graceful));

  // The child's SIGINT starts from the default even though this process ignores it. The
  // child is sleep itself, not a shell: dash catches SIGINT, and acts on one that comes
  // while it starts only once its command has ended, 30 s later.
  ::signal(SIGINT, SIG_IGN);
  const std::uint32_t pid =
      run_async([](asio::io_context& context) -> asio::awaitable<std::uint32_t> {
        SpawnRequest sleeper;
        sleeper.program = "sleep";
        sleeper.args = {"30"};
        sleeper.output = OutputMode::Null;
        auto child = co_await ChildProcess::spawn(context.get_executor(), sleeper);
        EXPECT_TRUE(child.has_value());
        const std::uint32_t id = child->id();
        EXPECT_TRUE(signal_process_tree(id, TreeSignal::Graceful));
        const auto status = (co_await child->wait()).value();
        EXPECT_EQ(status.kind, ExitStatus::Kind::Signaled);
        EXPECT_EQ(status.value, static_cast<std::uint32_t>(SIGINT));
        // The exit is remembered, and the tree can be signalled until it is released.
        EXPECT_EQ(child->try_wait().value()->value, static_cast<std::uint32_t>(SIGINT));
        EXPECT_TRUE(signal_process_tree(id, TreeSignal::Forced));
        co_return id;
      });
  ::signal(SIGINT, SIG_DFL);
  EXPECT_FALSE(signal_process_tree(pid, TreeSignal::Forced));
}

TEST(ChildProcess, DroppingKillsTheWholeGroup) {
  asio::io_context context;
  pid_t group = 0;
  {
    auto child =
        spawn_now(context.get_executor(), shell("sleep 30 & sleep 30 & wait", OutputMode::Null));
    ASSERT_TRUE(child.has_value());
    group = static_cast<pid_t>(child->id());
    for (int i = 0; i < 500 && test_support::live_members(group).size() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(test_support::live_members(group).size(), 3u);
  }
  EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
}

asio::awaitable<std::string> read_line(OutputPipe& pipe) {
  std::string line;
  std::array<char, 1> byte;
  while (line.empty() || line.back() != '\n') {
    if (co_await pipe.read_some(byte) == 0) break;
    line += byte[0];
  }
  co_return line;
}

bool runs(pid_t pid) {
  const auto members = test_support::live_members(pid);
  return std::ranges::find(members, pid) != members.end();
}

// A child whose tree is not ours: dropping it ends the child alone (DropEnds::Child), so
// a server it started lives on, or nothing at all (DropEnds::Nothing); neither is a tree
// that can be signalled.
TEST(ChildProcess, DroppingEndsOnlyWhatTheRequestSays) {
  pid_t grandchild = 0;
  pid_t left_running = 0;
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    pid_t killed = 0;
    {
      auto starter = shell("sleep 30 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 30");
      starter.on_drop = DropEnds::Child;
      auto child = co_await ChildProcess::spawn(context.get_executor(), starter);
      auto left = shell("exec sleep 30", OutputMode::Null);
      left.on_drop = DropEnds::Nothing;
      auto unattended = co_await ChildProcess::spawn(context.get_executor(), left);
      if (!child || !unattended) {
        ADD_FAILURE() << "the children start";
        co_return;
      }
      auto out = child->take_stdout();
      grandchild = static_cast<pid_t>(std::stoi(co_await read_line(*out)));
      killed = static_cast<pid_t>(child->id());
      left_running = static_cast<pid_t>(unattended->id());
      EXPECT_FALSE(signal_process_tree(child->id(), TreeSignal::Forced));
      EXPECT_FALSE(signal_process_tree(unattended->id(), TreeSignal::Forced));
    }
    EXPECT_TRUE(co_await test_support::eventually([&] { return !runs(killed); },
                                                  std::chrono::seconds(5)));
  });
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild outlives its parent";
  EXPECT_TRUE(runs(left_running)) << "a child left to run is not killed";
  for (const pid_t pid : {grandchild, left_running}) {
    if (pid > 1) ::kill(pid, SIGKILL);
  }
}

// Lowers the soft descriptor limit to half the hard one `hard`, raises it, and starts a
// program that prints its own: 0 when the limit was raised to `hard` and the program got
// the half, else 1, with what happened on standard error.
int raise_and_start(rlim_t hard) {
  const rlim_t before = hard / 2;
  const rlimit lowered{.rlim_cur = before, .rlim_max = hard};
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  const std::optional<std::uint64_t> raised = raise_descriptor_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  const std::string child = run_to_end(shell("ulimit -Sn")).out;
  std::fprintf(stderr, "raised to %s, soft limit now %llu, a child's %s",
               raised ? std::to_string(*raised).c_str() : "none",
               static_cast<unsigned long long>(now.rlim_cur), child.c_str());
  const bool ok = raised == hard && now.rlim_cur == hard && child == std::to_string(before) + "\n";
  return ok ? 0 : 1;
}

// Raising the limit is for the rest of the process, so it runs in a process of its own:
// the re-run test program, with only this test.
TEST(DescriptorLimitDeathTest, RaisesTheSoftLimitToTheHardOneAndStartsProgramsWithTheOneBefore) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 64) GTEST_SKIP() << "a hard descriptor limit of " << limit.rlim_max;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(raise_and_start(limit.rlim_max)), testing::ExitedWithCode(0), "");
}

TEST(ExitStatus, Describes) {
  EXPECT_EQ(describe(ExitStatus{ExitStatus::Kind::Exited, 0}), "exit code: 0");
  EXPECT_EQ(describe(ExitStatus{ExitStatus::Kind::Exited, 3}), "exit code: 3");
  EXPECT_EQ(describe(ExitStatus{ExitStatus::Kind::Exited, 0xC0000005u}), "exit code: 0xc0000005");
  EXPECT_EQ(describe(ExitStatus{ExitStatus::Kind::Signaled, 9}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(describe(ExitStatus{ExitStatus::Kind::Signaled, 2}), "signal: 2 (SIGINT)");
}

}  // namespace
}  // namespace tesmari::platform
