#include "platform/posix/fork_exec.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/posix/descriptor_limit.hpp"

namespace tesmari::platform::posix {
namespace {

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child runs between fork and exec; prepared in the parent.
struct ChildSteps {
  const ExecPlan& plan;
  std::vector<char*> argv;
  std::vector<char*> envp;
  pid_t parent = 0;
  int error_pipe = -1;  // the write end; close-on-exec
  long open_max = 0;    // one more than the highest descriptor number this process may hold
  std::optional<rlimit> descriptor_limit;  // the child's, when it differs from this process's
};

[[noreturn]] void report_and_exit(int error_pipe, int error) {
  while (::write(error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Makes `fd` the standard stream `target`; dup2 clears close-on-exec on the copy, and
// a descriptor that already is the target gets it cleared by hand.
bool redirect(int fd, int target) {
  if (fd < 0) return true;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Async-signal-safe only: no allocation, no locks.
[[noreturn]] void run_child(const ChildSteps& steps) {
  const ExecPlan& plan = steps.plan;
  if (::setsid() < 0) report_and_exit(steps.error_pipe, errno);
  if (plan.dies_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(steps.error_pipe, errno);
    // The parent may have died before the signal was asked for: nobody is left to tell.
    if (::getppid() != steps.parent) ::_exit(127);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!redirect(plan.stdin_fd, STDIN_FILENO) || !redirect(plan.stdout_fd, STDOUT_FILENO) ||
      !redirect(plan.stderr_fd, STDERR_FILENO)) {
    report_and_exit(steps.error_pipe, errno);
  }
  if (plan.working_dir && ::chdir(plan.working_dir->c_str()) != 0) {
    report_and_exit(steps.error_pipe, errno);
  }
  // Only the standard streams reach the program. Every other descriptor closes at the exec
  // (the error pipe with them): sockets are made without close-on-exec, and a connection
  // that a child holds stays open after this process has closed it. Kernels before 5.11
  // lack the flag, and get it set one descriptor at a time.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < steps.open_max; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  // The program gets the descriptor limit this process had before it raised its own.
  if (steps.descriptor_limit) ::setrlimit(RLIMIT_NOFILE, &*steps.descriptor_limit);
  int error = ENOENT;
  bool denied = false;
  for (const std::string& path : plan.program_paths) {
    ::execve(path.c_str(), steps.argv.data(), steps.envp.data());
    error = errno;
    switch (error) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        report_and_exit(steps.error_pipe, error);
    }
  }
  report_and_exit(steps.error_pipe, denied ? EACCES : error);
}

// The errno the child reported, or nothing once the exec closed the pipe.
std::optional<int> read_child_error(int read_end) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(read_end, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) return error;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> program_candidates(const std::string& program,
                                            const std::string& search_path) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = search_path.find(':', start);
    std::string folder = search_path.substr(start, end == std::string::npos ? end : end - start);
    out.push_back(folder.empty() ? program : folder + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<pid_t, int> fork_exec(const ExecPlan& plan) {
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  const ChildSteps steps{.plan = plan,
                         .argv = pointers_to(plan.argv),
                         .envp = pointers_to(plan.envp),
                         .parent = ::getpid(),
                         .error_pipe = error_pipe[1],
                         .open_max = ::sysconf(_SC_OPEN_MAX),
                         .descriptor_limit = children_descriptor_limit()};
  // No handler of this process may run in the child before its dispositions are reset.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(steps);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(error_pipe[1]);
  if (pid < 0) {
    ::close(error_pipe[0]);
    return std::unexpected(fork_error);
  }
  const std::optional<int> child_error = read_child_error(error_pipe[0]);
  ::close(error_pipe[0]);
  if (!child_error) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(*child_error);
}

}  // namespace tesmari::platform::posix
