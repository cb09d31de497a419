/*
 * Runs a program with empty input and with its output and errors merged into one pipe. Line reads
 * and the final read share one buffer, so bytes that arrive past a line stay for the next call.
 * The exit status is collected once and kept, and destruction kills a child not yet waited for.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace tesmari::test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // Both ends close at exec; the copies made by dup2 on 1 and 2 stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
    pid_ = -1;
    // A set status keeps wait() and kill() from using a pid that was never started.
    status_ = 127;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end, reads would never see the end of output.
  close(fds[1]);
  output_ = fds[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (output_ >= 0) close(output_);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

// False on a timeout too; only ended_ tells that no more will come.
bool ChildProcess::fill(std::chrono::milliseconds timeout) {
  if (ended_) return false;
  pollfd entry{output_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(output_, buffer, sizeof buffer);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) {
      // A last line without a line feed is still returned, once.
      if (ended_ && !pending_.empty()) return std::exchange(pending_, std::string());
      return std::nullopt;
    }
  }
}

std::string ChildProcess::read_rest() {
  // The 30 seconds bound each silence, not the whole read.
  while (fill(std::chrono::seconds(30))) {
  }
  return std::exchange(pending_, std::string());
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // Death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

}  // namespace tesmari::test_support
