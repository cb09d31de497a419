// POSIX child processes: posix_spawn into a new session (so the process group exists
// before the program runs), close-on-exec pipes, and exit detection on a pidfd.
//
// The child is observed with waitid(WNOWAIT) and reaped only when its ChildProcess is
// dropped, after the last signal to its group: while unreaped, the leader's PID cannot
// be reused, so signalling the group can never reach a stranger's processes.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

struct RawChild {
  pid_t pid = 0;
  FileDescriptor stdout_read;
  FileDescriptor stderr_read;
};

// Frees the spawn attributes and file actions on every path out of raw_spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

std::expected<RawChild, SpawnError> raw_spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  std::array<Pipe, 2> pipes;  // standard output, standard error
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    if (request.output == OutputMode::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", O_WRONLY, 0);
    } else if (request.output == OutputMode::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
      Pipe& pipe = pipes[stream - STDOUT_FILENO];
      pipe.read_end = FileDescriptor(fds[0]);
      pipe.write_end = FileDescriptor(fds[1]);
      posix_spawn_file_actions_adddup2(&setup.actions, fds[1], stream);
    }
  }
  if (request.working_dir) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str());
  }

  // A new session makes the child lead its own process group before it runs; every
  // signal disposition and the mask start from the defaults, whatever this process set.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts{request.program};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = child_environment(request.env);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, request.program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
  if (error != 0) return std::unexpected(spawn_error(error));
  return RawChild{pid, std::move(pipes[0].read_end), std::move(pipes[1].read_end)};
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

std::size_t kill_all_process_trees() {
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  for (const pid_t group : trees.pids) ::kill(-group, SIGKILL);
  return trees.pids.size();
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

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                            const SpawnRequest& request) {
  auto raw = raw_spawn(request);
  if (!raw) return std::unexpected(raw.error());
  auto impl = std::make_unique<Impl>();
  impl->executor = executor;
  impl->pid = raw->pid;
  impl->pidfd = open_pidfd(executor, raw->pid);
  impl->stdout_pipe = wrap_pipe(executor, std::move(raw->stdout_read));
  impl->stderr_pipe = wrap_pipe(executor, std::move(raw->stderr_read));
  {
    OwnedTrees& trees = owned_trees();
    std::lock_guard lock(trees.mutex);
    trees.pids.insert(raw->pid);
  }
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
  {
    OwnedTrees& trees = owned_trees();
    std::lock_guard lock(trees.mutex);
    trees.pids.erase(pid);
    ::kill(-pid, SIGKILL);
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

std::expected<void, SpawnError> spawn_detached(const std::filesystem::path& program) {
  SpawnRequest request;
  request.program = program.string();
  request.output = OutputMode::Inherit;
  auto raw = raw_spawn(request);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

}  // namespace tesmari::platform
