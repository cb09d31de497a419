// POSIX child processes: fork and exec into a new session (so the process group exists
// before the program runs) with a parent-death signal, close-on-exec pipes, and exit
// detection on a pidfd. Children are forked from the one long-lived start thread
// (start_thread.hpp), and each tree is entered in the tree record while it is owned.
//
// The child is observed with waitid(WNOWAIT) and reaped only when its ChildProcess is
// dropped, after the last signal to its group: while unreaped, the leader's PID cannot
// be reused, so signalling the group can never reach a stranger's processes.
#include "platform/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/posix/fork_exec.hpp"
#include "platform/posix/tree_record.hpp"

extern char** environ;

namespace tesmari::platform {
namespace asio = boost::asio;
namespace {

using Descriptor = asio::posix::stream_descriptor;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// How often the exit is polled where the kernel offers no pidfd.
constexpr std::chrono::milliseconds kExitPollInterval{20};

// The groups this process leads and has not released. Guarded by mutex; innermost.
struct OwnedTrees {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;
};

OwnedTrees& owned_trees() {
  static OwnedTrees trees;
  return trees;
}

void adopt_tree(pid_t leader) {
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  trees.pids.insert(leader);
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

SpawnError spawn_error(int error) {
  SpawnErrorKind kind = SpawnErrorKind::Other;
  if (error == ENOENT || error == ENOTDIR) kind = SpawnErrorKind::NotFound;
  if (error == EACCES || error == EPERM) kind = SpawnErrorKind::PermissionDenied;
  return SpawnError{kind, std::system_category().message(error)};
}

// This process's environment with `changes` applied in order, as NAME=value texts.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    env.emplace_back(*entry);
  for (const auto& change : changes) {
    const std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

struct RawChild {
  pid_t pid = 0;
  FileDescriptor stdout_read;
  FileDescriptor stderr_read;
};

// Whether a child ends with this process (an owned tree) or may outlive it (the GUI, a
// command whose tree is not ours).
enum class Lifetime : std::uint8_t { EndsWithParent, Outlives };

FileDescriptor open_null(int flags) {
  return FileDescriptor(::open("/dev/null", flags | O_CLOEXEC));
}

// Runs on the start thread.
std::expected<RawChild, SpawnError> raw_spawn(const SpawnRequest& request, Lifetime lifetime) {
  posix::ExecPlan plan;
  const FileDescriptor input = open_null(O_RDONLY);
  if (input.get() < 0) return std::unexpected(spawn_error(errno));
  plan.stdin_fd = input.get();
  std::array<Pipe, 2> pipes;  // standard output, standard error
  FileDescriptor output_null;
  if (request.output == OutputMode::Null) {
    output_null = open_null(O_WRONLY);
    if (output_null.get() < 0) return std::unexpected(spawn_error(errno));
    plan.stdout_fd = plan.stderr_fd = output_null.get();
  } else if (request.output == OutputMode::Pipe) {
    for (Pipe& pipe : pipes) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
      pipe.read_end = FileDescriptor(fds[0]);
      pipe.write_end = FileDescriptor(fds[1]);
    }
    plan.stdout_fd = pipes[0].write_end.get();
    plan.stderr_fd = pipes[1].write_end.get();
  }
  if (request.working_dir) plan.working_dir = request.working_dir->string();
  // The program is looked up on this process's PATH, as posix_spawnp does.
  const char* path = ::getenv("PATH");
  plan.program_paths =
      posix::program_candidates(request.program, path != nullptr ? path : "/bin:/usr/bin");
  plan.argv.push_back(request.program);
  plan.argv.insert(plan.argv.end(), request.args.begin(), request.args.end());
  plan.envp = child_environment(request.env);
  plan.dies_with_parent = lifetime == Lifetime::EndsWithParent;

  // Adopted in the same job as the fork: the sweep of abandoned trees signals from the
  // start thread, and must never find a tree of ours that is not yet owned.
  const std::expected<pid_t, int> started = posix::fork_exec(plan);
  if (!started) return std::unexpected(spawn_error(started.error()));
  if (lifetime == Lifetime::EndsWithParent) adopt_tree(*started);
  return RawChild{*started, std::move(pipes[0].read_end), std::move(pipes[1].read_end)};
}

std::optional<Descriptor> open_pidfd(const asio::any_io_executor& executor, pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::nullopt;
  return Descriptor(executor, static_cast<int>(fd));
}

// Waits until the child may have changed state: the pidfd turns readable, or one poll
// interval has passed where there is no pidfd.
asio::awaitable<boost::system::error_code> exit_signal(std::optional<Descriptor>& pidfd) {
  if (pidfd) {
    auto [ec] = co_await pidfd->async_wait(Descriptor::wait_read, kAwait);
    co_return ec;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, kExitPollInterval);
  auto [ec] = co_await timer.async_wait(kAwait);
  co_return ec;
}

// Reaps a child that was still running when its ChildProcess was dropped. Handler-based
// rather than a coroutine: it owns itself through the pending wait.
class BackgroundReaper : public std::enable_shared_from_this<BackgroundReaper> {
 public:
  BackgroundReaper(const asio::any_io_executor& executor, pid_t pid,
                   std::optional<Descriptor> pidfd)
      : pid_(pid), pidfd_(std::move(pidfd)), timer_(executor) {}

  void reap_when_exited() {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;  // reaped, or not ours any more
    auto retry = [self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->reap_when_exited();
    };
    if (pidfd_) {
      pidfd_->async_wait(Descriptor::wait_read, retry);
    } else {
      timer_.expires_after(kExitPollInterval);
      timer_.async_wait(retry);
    }
  }

 private:
  pid_t pid_;
  std::optional<Descriptor> pidfd_;
  asio::steady_timer timer_;
};

}  // namespace

std::string describe(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::Signaled) {
    const char* name = ::sigabbrev_np(static_cast<int>(status.value));
    if (name == nullptr) return fmt::format("signal: {}", status.value);
    return fmt::format("signal: {} (SIG{})", status.value, name);
  }
  if (status.value & 0x80000000u) return fmt::format("exit code: {:#x}", status.value);
  return fmt::format("exit code: {}", status.value);
}

bool signal_process_tree(std::uint32_t pid, TreeSignal signal) {
  if (pid <= 1 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  const auto group = static_cast<pid_t>(pid);
  if (!trees.pids.contains(group)) return false;
  ::kill(-group, signal == TreeSignal::Forced ? SIGKILL : SIGINT);
  return true;
}

namespace posix {

bool owns_tree(pid_t leader) {
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  return trees.pids.contains(leader);
}

}  // namespace posix

std::size_t kill_all_process_trees() {
  std::size_t killed = 0;
  {
    OwnedTrees& trees = owned_trees();
    std::lock_guard lock(trees.mutex);
    for (const pid_t group : trees.pids) ::kill(-group, SIGKILL);
    killed = trees.pids.size();
  }
  posix::forget_all_trees();
  return killed;
}

// ---- OutputPipe ---------------------------------------------------------------------

struct OutputPipe::Impl {
  Descriptor descriptor;
};

OutputPipe::OutputPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;
OutputPipe::~OutputPipe() = default;

asio::awaitable<std::size_t> OutputPipe::read_some(std::span<char> buffer) {
  auto [ec, n] = co_await impl_->descriptor.async_read_some(
      asio::buffer(buffer.data(), buffer.size()), kAwait);
  co_return ec ? 0 : n;
}

// ---- ChildProcess -------------------------------------------------------------------

struct ChildProcess::Impl {
  asio::any_io_executor executor;
  pid_t pid = 0;
  DropEnds on_drop = DropEnds::Tree;
  std::optional<Descriptor> pidfd;  // touched only by wait() and the destructor

  std::mutex mutex;
  // Guarded by mutex:
  std::optional<ExitStatus> exit_status;
  std::optional<OutputPipe> stdout_pipe;
  std::optional<OutputPipe> stderr_pipe;
};

namespace {

std::optional<OutputPipe> wrap_pipe(const asio::any_io_executor& executor, FileDescriptor fd) {
  if (fd.get() < 0) return std::nullopt;
  return OutputPipe(std::make_unique<OutputPipe::Impl>(Descriptor(executor, fd.release())));
}

}  // namespace

std::expected<ChildProcess, SpawnError> start_child(const asio::any_io_executor& executor,
                                                    const SpawnRequest& request) {
  const bool owned = request.on_drop == DropEnds::Tree;
  auto raw = raw_spawn(request, owned ? Lifetime::EndsWithParent : Lifetime::Outlives);
  if (!raw) return std::unexpected(raw.error());
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->executor = executor;
  impl->pid = raw->pid;
  impl->on_drop = request.on_drop;
  impl->pidfd = open_pidfd(executor, raw->pid);
  impl->stdout_pipe = wrap_pipe(executor, std::move(raw->stdout_read));
  impl->stderr_pipe = wrap_pipe(executor, std::move(raw->stderr_read));
  if (owned) posix::record_tree(raw->pid);
  return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  std::swap(impl_, other.impl_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  const pid_t pid = impl_->pid;
  if (impl_->on_drop == DropEnds::Tree) {
    {
      OwnedTrees& trees = owned_trees();
      std::lock_guard lock(trees.mutex);
      trees.pids.erase(pid);
      ::kill(-pid, SIGKILL);
    }
    posix::forget_tree(pid);
  } else if (impl_->on_drop == DropEnds::Child) {
    ::kill(pid, SIGKILL);  // not reaped yet, so the PID is still the child's
  }
  std::make_shared<BackgroundReaper>(impl_->executor, pid, std::move(impl_->pidfd))
      ->reap_when_exited();
}

std::uint32_t ChildProcess::id() const {
  return static_cast<std::uint32_t>(impl_->pid);
}

std::optional<OutputPipe> ChildProcess::take_stdout() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->stdout_pipe, std::nullopt);
}

std::optional<OutputPipe> ChildProcess::take_stderr() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->stderr_pipe, std::nullopt);
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->exit_status) return impl_->exit_status;
  siginfo_t info{};
  int result;
  do {
    info.si_pid = 0;
    result = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (info.si_pid == 0) return std::nullopt;
  const bool exited = info.si_code == CLD_EXITED;
  impl_->exit_status = ExitStatus{exited ? ExitStatus::Kind::Exited : ExitStatus::Kind::Signaled,
                                  static_cast<std::uint32_t>(info.si_status)};
  return impl_->exit_status;
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> ChildProcess::wait() {
  while (true) {
    auto state = try_wait();
    if (!state) co_return std::unexpected(state.error());
    if (*state) co_return **state;
    if (auto ec = co_await exit_signal(impl_->pidfd))
      co_return std::unexpected(std::error_code(ec));
  }
}

void ChildProcess::kill() {
  std::lock_guard lock(impl_->mutex);
  ::kill(impl_->pid, SIGKILL);
}

std::expected<void, SpawnError> start_detached(const std::filesystem::path& program) {
  SpawnRequest request;
  request.program = program.string();
  request.output = OutputMode::Inherit;
  auto raw = raw_spawn(request, Lifetime::Outlives);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

}  // namespace tesmari::platform
