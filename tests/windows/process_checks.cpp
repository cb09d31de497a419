// Child processes as the engine starts them: batch files through cmd.exe, tools whose
// children outlive them, graceful stops that hold up nothing else, the standard handles a
// child inherits, and the GUI launcher.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "checks.hpp"
#include "engine/process/gui.hpp"
#include "engine/process/run_command.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "run_async.hpp"
#include "support/spawn_now.hpp"

namespace tesmari::windows_tests {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The variable that names the events of the taskkill stand-in: NAME-started is set when
// it runs, and it ends once NAME-release is set.
constexpr const wchar_t* kTaskkillEvents = L"TESMARI_CHECK_TASKKILL";
// The check waits this long for the taskkill copy to report; the copy waits twice as long for its
// release, so it does not give up before the check has.
constexpr DWORD kEventWaitMs = 30000;

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  // The process id keeps concurrent runs of the program apart and the counter keeps objects within
  // one run apart, as in "4120-0" and "4120-1".
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            fmt::format("tesmari-process-check-{}-{}", GetCurrentProcessId(), counter++);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor. A file that is still held open is then left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    // Called without a buffer, this returns the size with the terminating null, and the second
    // call returns the length without it: "abc" gives 4 and then 3, so the resize cuts the null
    // off. A size of 0 means there is nothing to restore.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size != 0) {
      std::wstring old(size, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), size));
      old_ = std::move(old);
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  // Passing null removes the variable, so one that was unset before is unset again and not merely
  // empty. Only the pointer to the name is stored, so the name must outlive the object.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// Asks for the size first and then for the value, as ScopedVariable does, so the length of PATH is
// not limited by a fixed buffer.
std::optional<std::wstring> variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as empty text and shows up as a mismatch in the caller's
  // comparison.
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::erase(text, '\r');
  return text;
}

platform::SpawnRequest role_request(std::vector<std::string> args, platform::OutputMode output) {
  platform::SpawnRequest request;
  request.program = platform::path_bytes(self());
  request.args = std::move(args);
  request.output = output;
  return request;
}

// What a piped child wrote to standard output, with "\r\n" read as "\n".
asio::awaitable<std::string> read_stdout(platform::ChildProcess& child) {
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  std::string text;
  std::array<char, 4096> buffer;
  while (const std::size_t n = co_await out->read_some(buffer)) text.append(buffer.data(), n);
  // Standard error is read to its end and dropped, so the function returns only when both pipes
  // have ended.
  while (co_await err->read_some(buffer) != 0) {
  }
  std::erase(text, '\r');
  co_return text;
}

// Runs `request` to its end: its standard output, or the spawn error's text.
std::expected<std::string, std::string> run_piped(const platform::SpawnRequest& request) {
  asio::io_context context;
  // This text stays when run_within gives up before the coroutine stores a result, so a timeout
  // reads like any other error in the caller.
  std::expected<std::string, std::string> result = std::unexpected(std::string("did not end"));
  run_within(context, 30s, [&]() -> asio::awaitable<void> {
    auto child =
        co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
    if (!child) {
      result = std::unexpected(child.error().message);
      co_return;
    }
    // Read before the wait: a child with more output than the pipe holds could not end while
    // nobody reads. The exit status is then ignored, since the callers compare only the output.
    std::string out = co_await read_stdout(*child);
    co_await child->wait();
    result = std::move(out);
  }());
  return result;
}

// A result's text for a failed expectation.
std::string shown(const std::expected<std::string, std::string>& result) {
  return result ? *result : "error: " + result.error();
}

// The lines the "output" role prints for `args`.
std::string echoed(const std::vector<std::string>& args) {
  // For example, {"a", ""} gives "arg: a\narg: \n"; an empty argument still has its line, so a
  // lost one is noticed.
  std::string lines;
  for (const std::string& arg : args) lines += "arg: " + arg + "\n";
  return lines;
}

class CollectedLines : public engine::process::OutputLineSink {
 public:
  // Drops the lines, since the check reads the text that run_command returns.
  void push_output_line(engine::process::OutputStream, std::string) override {}
};

// The "starter" role: starts itself as "idle", names it and ends. As "starter" the idle
// process inherits nothing (the standard handles are given as none: a console child
// otherwise gets this process's); as "starter holding" it inherits this process's
// standard output and error, and holds them open after the starter has ended.
int play_starter(bool hold_output) {
  // CreateProcessW may write into the command line, so it needs a modifiable buffer and not a
  // literal. The quotes keep a path with blanks in one piece.
  std::wstring command_line = L"\"" + self().wstring() + L"\" idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (hold_output) {
    // These handles reach the child only together with the TRUE for inheritance in the call below,
    // and only if they are inheritable themselves.
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self().c_str(), command_line.data(), nullptr, nullptr,
                      hold_output ? TRUE : FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &info)) {
    return 3;
  }
  // Closing the handles does not end the process; it runs on by itself, and the printed PID is how
  // the check finds it again.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::printf("grandchild: %lu\n", info.dwProcessId);
  return 0;
}

// Started as "taskkill /PID N /T": reports that it runs, then waits to be released.
int play_slow_taskkill() {
  const auto events = variable(kTaskkillEvents);
  if (!events) return 4;
  // OpenEventW does not create anything, so the check must have made both events before this
  // process starts. Each handle asks just for the right it uses: setting the one, waiting on the
  // other.
  HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, (*events + L"-started").c_str());
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (*events + L"-release").c_str());
  if (started == nullptr || release == nullptr) return 5;
  SetEvent(started);
  WaitForSingleObject(release, 2 * kEventWaitMs);
  return 0;
}

}  // namespace

// Nothing means that the role is not one of these, which is different from a role that ran and
// returned 0. The taskkill copy is recognised by "/PID" because its command line is made for the
// real tool and carries no role name.
std::optional<int> play_process_role(int argc, char** argv) {
  const std::string_view role = argc >= 2 ? argv[1] : "";
  if (role == "starter") return play_starter(argc >= 3 && std::string_view(argv[2]) == "holding");
  if (role == "/PID") return play_slow_taskkill();
  return std::nullopt;
}

void check_batch_file_arguments(Check& check) {
  TempFolder dir;
  const fs::path batch = dir.path() / L"echoargs.bat";
  // `%*` passes all arguments on and `@` keeps the command itself out of the output. The stream is
  // a temporary, closed at the end of this statement, so the file is complete before it is
  // started.
  std::ofstream(batch, std::ios::binary)
      << "@\"" << platform::path_bytes(self()) << "\" output 0 %*\r\n";

  // Each value holds something that cmd.exe or the splitting of the command line could change:
  // command separators, redirection, escapes, delayed expansion, a backslash before a closing
  // quote, or nothing at all. The first two would create marker.txt if they ran as commands.
  const std::vector<std::string> args{
      "b&echo.>marker.txt", "c|echo.>marker.txt", "a value with blanks", "^caret", "(paren)",
      "!OS!",               R"(tail\)",           "2>&1",                "",
  };
  platform::SpawnRequest request;
  request.program = platform::path_bytes(batch);
  request.args = args;
  request.working_dir = dir.path();
  const auto out = run_piped(request);
  // Only the beginning is compared, because the "output" role prints its "env:" line after the
  // arguments.
  check.expect(out.has_value() && out->starts_with(echoed(args)),
               "each argument reaches the program that the batch file runs as given: " +
                   shown(out));

  // Found through PATHEXT: the name without its extension.
  request.program = platform::path_bytes(dir.path() / L"echoargs");
  request.args = {"b&echo.>marker.txt"};
  const auto found = run_piped(request);
  check.expect(found.has_value() && found->starts_with(echoed(request.args)),
               "a batch file found through PATHEXT gets the same quoting: " +
                   shown(found));

  // The left text holds a real line break, while the raw string on the right holds a backslash and
  // an n: the error has to show the argument quoted, with the break escaped.
  const std::pair<std::string, std::string> refusals[] = {
      {"x\necho.>marker.txt", R"("x\necho.>marker.txt")"}, {"%OS%", R"("%OS%")"}};
  for (const auto& [bad, named] : refusals) {
    // The harmless first argument shows that the error names the offending one and not simply the
    // first.
    request.args = {"fine", bad};
    const auto refused = run_piped(request);
    check.expect(!refused && refused.error().find(named) != std::string::npos,
                 "an argument with a line break or a % is refused, named: " + shown(refused));
  }

  // Stands last to cover all the runs above. Each had this folder as its working directory, so the
  // relative name marker.txt would have landed here.
  check.expect(!fs::exists(dir.path() / L"marker.txt"), "no argument ran as a command");
}

void check_tool_child_outlives_it(Check& check) {
  struct Case {
    std::vector<std::string> args;
    std::string label;
  };
  // In the second case the pipe does not end with the command, because the idle process still
  // holds its writing end. Waiting for the end of the output would therefore last until the time
  // limit.
  const Case cases[] = {{{"starter"}, " (it inherits nothing)"},
                        {{"starter", "holding"}, " (it holds the command's output open)"}};
  for (const auto& [args, label] : cases) {
    asio::io_context context;
    CollectedLines sink;
    std::optional<std::expected<std::string, engine::recipe::EngineError>> result;
    run_within(context, 30s, [&]() -> asio::awaitable<void> {
      std::vector<std::string> command_args = args;
      result = co_await engine::process::run_command(platform::path_bytes(self()),
                                                     std::move(command_args), sink);
    }());
    // `result` has two layers: it is empty when the time ran out, and holds an error when the
    // command failed. Both are tested before the text is parsed.
    unsigned long pid = 0;
    if (!check.expect(result && result->has_value() &&
                          std::sscanf((*result)->c_str(), "grandchild: %lu", &pid) == 1,
                      "the command ends and names the process it started" + label)) {
      continue;
    }
    HANDLE started = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    // A kill of the command's tree would have ended it well within this time.
    check.expect(started != nullptr && WaitForSingleObject(started, 1000) == WAIT_TIMEOUT,
                 "what the command started runs on after the command has ended" + label);
    if (started != nullptr) {
      // The idle process has outlived its starter, and this check still holds a handle to it, so
      // it is ended here and not left running after the test.
      TerminateProcess(started, 1);
      CloseHandle(started);
    }
  }
}

void check_graceful_stop_holds_up_nothing(Check& check) {
  TempFolder dir;
  const fs::path bin = dir.path() / L"bin";
  fs::create_directories(bin);
  // Names a copy of this program taskkill.exe, in a folder that goes to the front of PATH below,
  // so that a search along PATH finds the copy before the system's tool.
  if (!check.expect(CopyFileW(self().c_str(), (bin / L"taskkill.exe").c_str(), TRUE) != 0,
                    "the taskkill stand-in is in place")) {
    return;
  }
  const std::wstring events = L"tesmari-check-taskkill-" + std::to_wstring(GetCurrentProcessId());
  // Manual-reset events, unset at first, that stay set once signalled. So it does not matter
  // whether one side signals before or after the other begins to wait.
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, (events + L"-started").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (events + L"-release").c_str());
  // The old PATH is read before the constructor replaces it, and stays behind the new folder. Both
  // variables must be set before the stop begins, since the taskkill copy inherits them.
  const ScopedVariable path(L"PATH", bin.wstring() + L";" + variable(L"PATH").value_or(L""));
  const ScopedVariable names(kTaskkillEvents, events);

  asio::io_context context;
  auto stopping = test_support::spawn_now(context.get_executor(),
                                          role_request({"idle"}, platform::OutputMode::Null));
  if (!check.expect(stopping.has_value(), "the child to stop starts")) return;
  std::atomic<bool> stop_returned{false};
  // The graceful stop may block until taskkill has ended, so it runs on a thread of its own and
  // leaves this one free to start and kill another child.
  std::thread stop([&] {
    platform::signal_process_tree(stopping->id(), platform::TreeSignal::Graceful);
    stop_returned = true;
  });
  if (check.expect(WaitForSingleObject(started, kEventWaitMs) == WAIT_OBJECT_0,
                   "the graceful stop runs taskkill")) {
    auto other = test_support::spawn_now(context.get_executor(),
                                         role_request({"idle"}, platform::OutputMode::Null));
    check.expect(other.has_value() &&
                     platform::signal_process_tree(other->id(), platform::TreeSignal::Forced),
                 "another child starts and is killed");
    // Had the stop returned by now, the start and kill above might have run after it and would
    // prove nothing about running beside it.
    check.expect(!stop_returned, "while taskkill of the graceful stop still runs");
  }
  // Set even when the expectation above failed; otherwise the join could last until the copy's own
  // 60 s limit.
  SetEvent(release);
  // The thread uses `stopping` and `stop_returned` by reference, and destroying a std::thread that
  // was not joined ends the program.
  stop.join();
  CloseHandle(started);
  CloseHandle(release);
}

void check_inherited_standard_handles(Check& check) {
  enum class Error : std::uint8_t { SameAsOutput, Invalid, Missing };
  struct Case {
    const char* name;
    Error error;
    const char* written;
  };
  // With no arguments to echo, the child prints only its "env:" line to standard output and "to
  // stderr" to standard error. The second line is expected only where standard error is the file;
  // in the other cases the first must still arrive.
  const std::array cases{
      Case{"one uninheritable file as output and error", Error::SameAsOutput,
           "env: (unset)\nto stderr\n"},
      Case{"standard error invalid", Error::Invalid, "env: (unset)\n"},
      Case{"standard error missing", Error::Missing, "env: (unset)\n"},
  };
  TempFolder dir;
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE saved_err = GetStdHandle(STD_ERROR_HANDLE);
  for (const Case& c : cases) {
    // The cases share one path; CREATE_ALWAYS empties the file, so no text from the case before is
    // compared again.
    const fs::path file = dir.path() / L"output.txt";
    // Not inheritable, as this process's own standard handles need not be.
    HANDLE output = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!check.expect(output != INVALID_HANDLE_VALUE, "the output file opens")) return;
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, c.error == Error::SameAsOutput ? output
                                   : c.error == Error::Invalid    ? INVALID_HANDLE_VALUE
                                                                  : nullptr);
    const auto request = role_request({"output", "0"}, platform::OutputMode::Inherit);
    asio::io_context context;
    std::optional<platform::ExitStatus> status;
    run_within(context, 30s, [&]() -> asio::awaitable<void> {
      auto child =
          co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
      // A failed start leaves `status` empty, which the expectation after the handles are restored
      // reports.
      if (!child) co_return;
      if (auto waited = co_await child->wait()) status = *waited;
    }());
    // Restored before the results are judged and before `output` is closed, so this process is not
    // left with a closed handle as its standard output.
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    SetStdHandle(STD_ERROR_HANDLE, saved_err);
    CloseHandle(output);
    check.expect(status && status->success(), std::string(c.name) + ": the child runs");
    const std::string written = read_file(file);
    check.expect(written == c.written,
                 std::string(c.name) + ": the child writes to this process's output: " + written);
  }
}

void check_gui_folder(Check& check) {
  TempFolder dir;
  const fs::path folder = dir.path() / L"gui" / L"tesmari.exe";
  // Creates a folder whose name ends in .exe: the candidate exists, but it cannot be started as a
  // program. The second candidate is never created, so no real program can start.
  fs::create_directories(folder);
  std::vector<fs::path> candidates{folder, dir.path() / L"other.exe"};
  asio::io_context context;
  std::expected<void, std::string> launched = std::unexpected(std::string("did not end"));
  run_within(context, 30s, [&]() -> asio::awaitable<void> {
    launched = co_await engine::process::launch_first_gui(std::move(candidates));
  }());
  const std::string_view prefix = "Failed to launch GUI: ";
  // The length test requires some text after the prefix, so a bare "Failed to launch GUI: " fails.
  // So does "did not end", the value left by a timeout, because it lacks the prefix.
  check.expect(!launched && launched.error().starts_with(prefix) &&
                   launched.error().size() > prefix.size(),
               "a folder at the candidate path is reported with the system's error: " +
                   (launched ? std::string("started") : launched.error()));
}

}  // namespace tesmari::windows_tests
