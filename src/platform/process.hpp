#pragma once
// Child processes: start a program as the leader of a process tree of its own (POSIX: a
// new session and process group; Windows: a job object), read its piped output
// asynchronously, learn its exit without blocking the event loop, and signal the whole
// tree. Only trees started here can be signalled, and none after it has been released,
// so a PID that the system may have handed to another program is never signalled.
//
// Kept out of platform.hpp because it needs Asio's coroutine types.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tesmari::platform {

// Where the child's standard output and standard error go. Standard input is always the
// null device.
enum class OutputMode : std::uint8_t { Pipe, Inherit, Null };

struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // nullopt removes the variable
};

// What dropping a ChildProcess ends.
enum class DropEnds : std::uint8_t {
  // The whole tree, by force (a back-end). Only such a tree is this process's own: it can
  // be signalled, and it ends when this process ends, however that ends.
  Tree,
  // The child alone, by force, when it still runs; what it started lives on (a tool that
  // starts a server which must outlive it).
  Child,
  // Nothing: the child runs to its end on its own.
  Nothing,
};

// Whether a console program started by a process without a console gets a console
// window of its own. Windows only.
enum class ConsoleWindow : std::uint8_t { Hidden, Default };

struct SpawnRequest {
  std::string program;  // a name without a folder is looked up on PATH
  std::vector<std::string> args;
  std::vector<EnvChange> env;  // applied in order on top of this process's environment
  std::optional<std::filesystem::path> working_dir;
  OutputMode output = OutputMode::Pipe;
  DropEnds on_drop = DropEnds::Tree;
  ConsoleWindow window = ConsoleWindow::Hidden;
};

enum class SpawnErrorKind : std::uint8_t { NotFound, PermissionDenied, Other };

struct SpawnError {
  SpawnErrorKind kind = SpawnErrorKind::Other;
  std::string message;  // the operating system's text
};

struct ExitStatus {
  enum class Kind : std::uint8_t { Exited, Signaled };
  Kind kind = Kind::Exited;
  std::uint32_t value = 0;  // the exit code, or the signal that ended the process
  bool success() const { return kind == Kind::Exited && value == 0; }
};

// "exit code: 3"; a code with bit 31 set in hexadecimal, "exit code: 0xc0000005";
// a POSIX signal as "signal: 9 (SIGKILL)".
std::string describe(const ExitStatus& status);

enum class TreeSignal : std::uint8_t {
  Graceful,  // POSIX: SIGINT to the group. Windows: taskkill /T.
  Forced,    // POSIX: SIGKILL to the group. Windows: the job object is terminated.
};

// Signals the process tree led by `pid` when this process started it with DropEnds::Tree
// and has not released it yet; returns false (and signals nothing) for any other PID, 0
// and 1 included. Does not wait for the tree to end; Windows' graceful signal waits up to
// 10 s for taskkill, during which other trees are started and signalled. Safe for
// concurrent use.
bool signal_process_tree(std::uint32_t pid, TreeSignal signal);

// Kills every process tree this process started and has not released yet, by force and
// without waiting, and returns how many it killed. For a process about to end. Safe for
// concurrent use.
std::size_t kill_all_process_trees();

// One piped output stream of a child. Not safe for concurrent use.
class OutputPipe {
 public:
  struct Impl;
  explicit OutputPipe(std::unique_ptr<Impl> impl);
  OutputPipe(OutputPipe&&) noexcept;
  OutputPipe& operator=(OutputPipe&&) noexcept;
  ~OutputPipe();

  // Reads at least one byte into `buffer`; 0 at the end of the stream, after a read
  // error and when the read was cancelled.
  boost::asio::awaitable<std::size_t> read_some(std::span<char> buffer);

 private:
  std::unique_ptr<Impl> impl_;
};

// A started child and its tree. Safe for concurrent use (an internal mutex guards the
// exit state; it is innermost and never held across a wait). Dropping it ends what its
// request's DropEnds says, by force and without waiting, and reaps the child in the
// background.
class ChildProcess {
 public:
  struct Impl;
  // Starts the program on the start thread (start_thread.hpp) while the awaiting coroutine
  // waits, and resumes it on its own executor: the caller's thread goes on serving
  // meanwhile. The output pipes, if any, read on `executor`. The start cannot be
  // cancelled; a child started for a task whose context ended meanwhile is dropped with
  // the task.
  static boost::asio::awaitable<std::expected<ChildProcess, SpawnError>> spawn(
      boost::asio::any_io_executor executor, SpawnRequest request);

  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  std::uint32_t id() const;

  // The piped streams, each handed out once; nullopt when not piped or already taken.
  std::optional<OutputPipe> take_stdout();
  std::optional<OutputPipe> take_stderr();

  // Without blocking: the exit status once the child has ended, nullopt while it runs,
  // or the error of the operating system's query. The exit status is remembered; the
  // tree stays signallable until the ChildProcess is dropped.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait() const;

  // Completes when the child has ended. Cancellable.
  boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> wait();

  // Asks the operating system to end the direct child by force; does not wait.
  void kill();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the program file at the path `program` as it stands, without arguments, to
// outlive this process (the GUI): inherited environment, working directory and output;
// never signalled or waited for. Started on the start thread, as ChildProcess::spawn.
boost::asio::awaitable<std::expected<void, SpawnError>> spawn_detached(
    std::filesystem::path program);

}  // namespace tesmari::platform
