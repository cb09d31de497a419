// The platform layer's Windows half: folders, child processes in job objects, and the port
// check of a back-end.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The shell's headers need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "checks.hpp"
#include "daemon/server/backend_port.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "run_async.hpp"
#include "support/spawn_now.hpp"

namespace tesmari::windows_tests {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process ends some time after it was told to, so the checks wait on its handle for up to 10 s
// and do not just look once.
constexpr DWORD kProcessEndWaitMs = 10000;

std::optional<fs::path> env_path(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
  // On success the call returns the length without the terminating null; for a buffer that is too
  // small it returns the size needed, and 0 for a variable that is not set. With 520 characters of
  // room, 519 is the longest value accepted, and an empty value counts as missing.
  if (n == 0 || n >= MAX_PATH * 2) return std::nullopt;
  return fs::path(std::wstring(buffer, n));
}

// Everything a piped child wrote and how it ended.
struct Finished {
  std::string out;
  std::string err;
  platform::ExitStatus status;
};

// Everything written to `pipe`, with the C runtime's text-mode line ends ("\r\n") read
// back as "\n".
asio::awaitable<std::string> read_all(platform::OutputPipe pipe) {
  // The pipe is a by-value parameter, so it lives in the coroutine's frame for as long as the
  // reading takes.
  std::string text;
  std::array<char, 4096> buffer;
  while (const std::size_t n = co_await pipe.read_some(buffer)) text.append(buffer.data(), n);
  // Filtering after the last read means that a "\r\n" split across two chunks needs no special
  // care. A lone '\r' is dropped as well.
  std::erase(text, '\r');
  co_return text;
}

// Reads standard output up to its first line end.
asio::awaitable<std::string> read_line(platform::OutputPipe& pipe) {
  // Reading byte by byte takes nothing past the line end, so the rest stays in the pipe for the
  // caller. The result includes its '\n', unless the pipe ended first.
  std::string text;
  std::array<char, 1> byte;
  while (text.empty() || text.back() != '\n') {
    if (co_await pipe.read_some(byte) == 0) break;
    text += byte[0];
  }
  co_return text;
}

// Starts this same test program again: args[0] becomes the child's argv[1], by which main picks
// the role.
platform::SpawnRequest role_request(std::vector<std::string> args,
                                    platform::OutputMode output = platform::OutputMode::Pipe) {
  platform::SpawnRequest request;
  request.program = platform::path_bytes(self());
  request.args = std::move(args);
  request.output = output;
  return request;
}

// Opens a process to wait on it; null when it does not exist.
HANDLE open_for_wait(DWORD pid) {
  // SYNCHRONIZE is the right that WaitForSingleObject needs. The caller closes the handle; while
  // it is open, Windows does not give the PID to another process.
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

// Starts the "tree" role and hands back the child and its grandchild's handle.
struct Tree {
  std::optional<platform::ChildProcess> child;
  HANDLE grandchild = nullptr;
};

// Results go into `tree` step by step, so callers must test both members: after a failed start
// both are empty, and a line that does not parse leaves `pid` at 0, which OpenProcess refuses, so
// only `child` is set. The caller also closes the grandchild's handle.
asio::awaitable<void> start_tree(Check& check, Tree& tree) {
  const auto executor = co_await asio::this_coro::executor;
  // Built apart from the co_await: g++ 12 miscompiles a braced list beside one.
  platform::SpawnRequest request = role_request({"tree"});
  auto child = co_await platform::ChildProcess::spawn(executor, std::move(request));
  if (!check.expect(child.has_value(), "the tree's leader starts")) co_return;
  auto out = child->take_stdout();
  const std::string line = co_await read_line(*out);
  unsigned long pid = 0;
  check.expect(std::sscanf(line.c_str(), "grandchild: %lu", &pid) == 1,
               "the leader names its grandchild: " + line);
  tree.grandchild = open_for_wait(pid);
  check.expect(tree.grandchild != nullptr, "the grandchild runs");
  tree.child = std::move(*child);
}

}  // namespace

// Gives an empty path when the executable's own path cannot be found.
fs::path self() {
  return platform::current_executable().value_or(fs::path());
}

void check_known_folders(Check& check) {
  struct Folder {
    const char* name;
    std::optional<fs::path> (*find)();
    const wchar_t* variable;  // the same folder as the environment names it
  };
  const std::array folders{
      Folder{"profile", platform::profile_dir, L"USERPROFILE"},
      Folder{"roaming application data", platform::roaming_app_data_dir, L"APPDATA"},
      Folder{"local application data", platform::local_app_data_dir, L"LOCALAPPDATA"},
  };
  for (const Folder& folder : folders) {
    const auto found = folder.find();
    // Without a path there is nothing to compare, so the loop goes on with the next folder and
    // `found` is not dereferenced.
    if (!check.expect(found.has_value(), std::string(folder.name) + " is known")) continue;
    std::error_code ec;
    check.expect(found->is_absolute() && fs::is_directory(*found, ec),
                 std::string(folder.name) + " is an existing folder");
    const auto named = env_path(folder.variable);
    // equivalent compares file system entries and not text, so another letter case or a short 8.3
    // name still matches. With `ec` an error gives false and no exception.
    check.expect(named && fs::equivalent(*found, *named, ec),
                 std::string(folder.name) + " is the folder its variable names");
  }
}

void check_system_folder(Check& check) {
  PWSTR program_data = nullptr;
  const bool known =
      SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data));
  const fs::path expected = known ? fs::path(program_data) / L"tesmari" : fs::path();
  // The buffer has to be freed whether or not the call succeeded, and only after `expected` has
  // copied it; a null pointer is accepted.
  CoTaskMemFree(program_data);
  check.expect(platform::system_dir() == fs::path(L"C:\\ProgramData\\tesmari"),
               "the system folder is C:\\ProgramData\\tesmari");
  // `known` is tested first because `expected` is an empty path when the lookup failed.
  check.expect(known && platform::system_dir() == expected,
               "the system folder is under the ProgramData known folder");
  check.expect(platform::service_log_path() == platform::system_dir() / L"logs" / L"tesmari.log",
               "the service log is logs\\tesmari.log in the system folder");
}

void check_captured_output(Check& check) {
  asio::io_context context;
  Finished finished;
  // The closure is a temporary that lives until run_within has returned. The coroutine reaches its
  // captures through it, so it must not be resumed after that call.
  const bool done = run_within(context, 30s, [&]() -> asio::awaitable<void> {
    // "0" is the exit code and the rest is echoed. Windows hands a process one command line, which
    // the child splits again, so blanks, quotes, a final backslash and an empty argument depend on
    // quoting: `a "quote" and a\` has to travel as `"a \"quote\" and a\\"`, or the last backslash
    // would escape the closing quote.
    auto request = role_request({"output", "0", "plain", "two words", R"(a "quote" and a\)", ""});
    request.env = {{"TESMARI_CHECK_VALUE", "from the parent"}};
    auto child =
        co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
    if (!check.expect(child.has_value(), "the child starts")) co_return;
    // Standard output is read to its end before standard error is touched. This holds as long as
    // the child writes less to standard error than that pipe can buffer; with more, both sides
    // would wait for each other.
    finished.out = co_await read_all(*child->take_stdout());
    finished.err = co_await read_all(*child->take_stderr());
    auto status = co_await child->wait();
    if (check.expect(status.has_value(), "its exit is awaited")) finished.status = *status;
  }());
  check.expect(done, "the child ends within 30 s");
  check.expect(
      finished.out ==
          "arg: plain\narg: two words\narg: a \"quote\" and a\\\narg: \nenv: from the parent\n",
      "standard output holds each argument as given and the variable: " + finished.out);
  check.expect(finished.err == "to stderr\n", "standard error is piped apart: " + finished.err);
  check.expect(finished.status.success(), "the child exited with 0");
}

void check_exit_codes(Check& check) {
  struct Case {
    const char* code;
    std::uint32_t value;
    const char* described;
  };
  // The last code has its top bit set, so it would turn negative in a signed 32-bit value. It is
  // also the one described in hexadecimal, where 0 and 7 are described in decimal.
  const std::array cases{
      Case{"0", 0, "exit code: 0"},
      Case{"7", 7, "exit code: 7"},
      Case{"0xC0000005", 0xC0000005u, "exit code: 0xc0000005"},
  };
  for (const Case& c : cases) {
    asio::io_context context;
    std::optional<platform::ExitStatus> status;
    run_within(context, 30s, [&]() -> asio::awaitable<void> {
      // Nobody reads this child's output, so it gets no pipes that could fill up.
      const auto request = role_request({"output", c.code}, platform::OutputMode::Null);
      auto child =
          co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
      if (!check.expect(child.has_value(), std::string("the child for ") + c.code + " starts"))
        co_return;
      auto waited = co_await child->wait();
      if (waited) status = *waited;
      // Once ended, the status stays known without another wait.
      auto polled = child->try_wait();
      check.expect(polled && *polled && (*polled)->value == c.value,
                   std::string("try_wait repeats the status of ") + c.code);
    }());
    // Still empty when the start or the wait failed or the time ran out; the next code is tried
    // all the same.
    if (!check.expect(status.has_value(), std::string("exit ") + c.code + " is awaited")) continue;
    check.expect(status->kind == platform::ExitStatus::Kind::Exited && status->value == c.value,
                 std::string("exit ") + c.code + " is read back");
    check.expect(platform::describe(*status) == c.described,
                 std::string("exit ") + c.code + " is described as " + c.described + ", not " +
                     platform::describe(*status));
  }
}

void check_missing_program(Check& check) {
  asio::io_context context;
  platform::SpawnRequest request;
  // A bare name without a folder has to be searched for. The failure must come from the spawn
  // itself, as an error kind, and not as a child that ends with some code.
  request.program = "tesmari-no-such-program";
  auto child = test_support::spawn_now(context.get_executor(), request);
  check.expect(!child && child.error().kind == platform::SpawnErrorKind::NotFound,
               "a program that is not on PATH is NotFound");
}

void check_tree_kill(Check& check) {
  asio::io_context context;
  Tree tree;
  std::optional<platform::ExitStatus> leader_status;
  const bool done = run_within(context, 30s, [&]() -> asio::awaitable<void> {
    co_await start_tree(check, tree);
    if (!tree.child || tree.grandchild == nullptr) co_return;
    // A wait of 0 ms only polls, and WAIT_TIMEOUT means still running. Without this step a
    // grandchild that had ended by itself would pass for one that was killed.
    check.expect(WaitForSingleObject(tree.grandchild, 0) == WAIT_TIMEOUT,
                 "the grandchild runs before the kill");
    check.expect(platform::signal_process_tree(tree.child->id(), platform::TreeSignal::Forced),
                 "the tree is signalled");
    auto status = co_await tree.child->wait();
    if (status) leader_status = *status;
  }());
  check.expect(done, "the leader ends within 30 s");
  check.expect(leader_status && leader_status->value == 1, "the leader was ended with code 1");
  // The handle was opened before the kill, so this waits for that very process and not for a later
  // one with the same PID.
  check.expect(tree.grandchild != nullptr &&
                   WaitForSingleObject(tree.grandchild, kProcessEndWaitMs) == WAIT_OBJECT_0,
               "the grandchild ends with the tree");
  if (tree.grandchild != nullptr) CloseHandle(tree.grandchild);
  // Only trees of this process are signalled.
  for (const std::uint32_t pid : {0u, 1u, static_cast<std::uint32_t>(GetCurrentProcessId())}) {
    check.expect(!platform::signal_process_tree(pid, platform::TreeSignal::Forced),
                 "PID " + std::to_string(pid) + " is not signalled");
  }
}

void check_tree_ends_with_its_child(Check& check) {
  asio::io_context context;
  Tree tree;
  run_within(context, 30s, [&]() -> asio::awaitable<void> { co_await start_tree(check, tree); }());
  if (tree.grandchild == nullptr) return;
  // Opened before the reset, because the id is read from the ChildProcess and an ended process may
  // no longer be there to open.
  HANDLE leader = tree.child ? open_for_wait(tree.child->id()) : nullptr;
  // Destroys the ChildProcess with no signal or wait before it, so what ends the two processes is
  // its destructor alone.
  tree.child.reset();
  check.expect(leader != nullptr && WaitForSingleObject(leader, kProcessEndWaitMs) == WAIT_OBJECT_0,
               "the leader ends when its ChildProcess is dropped");
  check.expect(WaitForSingleObject(tree.grandchild, kProcessEndWaitMs) == WAIT_OBJECT_0,
               "the grandchild ends when its ChildProcess is dropped");
  if (leader != nullptr) CloseHandle(leader);
  CloseHandle(tree.grandchild);
}

void check_sha256(Check& check) {
  // No update call comes before the digest, so this is the hash of a message of length zero.
  platform::Sha256 empty;
  check.expect(
      empty.hex_digest() == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "the digest of nothing");
  platform::Sha256 pieces;
  // Each piece has 28 bytes, less than a 64-byte block, so the object has to carry a partial block
  // from one update to the next. The 56 bytes in all, plus one padding byte and the 8-byte length,
  // make 65, which forces a second block.
  for (std::string_view piece : {"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}) {
    pieces.update(piece);
  }
  check.expect(
      pieces.hex_digest() == "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
      "the two-block vector fed in two pieces");
}

void check_port_held_by_another_process(Check& check) {
  // The holder on one address and the daemon's back-ends on the other, both ways round:
  // with SO_REUSEADDR, Windows lets a socket bind where the other listens.
  struct Case {
    const char* held_on;
    const char* backend_host;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"127.0.0.1", "0.0.0.0"},
                        Case{"0.0.0.0", "127.0.0.1"}}) {
    const std::string what =
        std::string(" (held on ") + c.held_on + ", back-ends on " + c.backend_host + ")";
    asio::io_context context;
    run_within(context, 30s, [&]() -> asio::awaitable<void> {
      // Built apart from the co_await: g++ 12 miscompiles a braced list beside one.
      const platform::SpawnRequest request = role_request({"listen", c.held_on});
      auto holder =
          co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
      if (!check.expect(holder.has_value(), "the holding process starts" + what)) co_return;
      auto out = holder->take_stdout();
      // `holder` stays in scope until the port has been chosen, which keeps the listening process
      // alive during the test. Its line arrives once it knows its port.
      const std::string line = co_await read_line(*out);
      unsigned port = 0;
      if (!check.expect(std::sscanf(line.c_str(), "port: %u", &port) == 1,
                        "the holder names its port: " + line)) {
        co_return;
      }
      daemon::server::DaemonState state;
      state.config.backend_host = c.backend_host;
      // The held port itself becomes the base, so an unnoticed listener shows at once: with 50000
      // held, a choice of 50000 fails the check and another port passes.
      state.config.backend_port_base = static_cast<std::uint16_t>(port);
      const auto chosen = daemon::server::choose_backend_port(state);
      check.expect(chosen && *chosen != port,
                   "the port another process listens on is passed over" + what + ": " +
                       (chosen ? std::to_string(*chosen) : chosen.error()));
    }());
  }
}

}  // namespace tesmari::windows_tests
