// Windows child processes: CreateProcessW on the start thread (start_thread.hpp), an owned
// tree in a job object, output through overlapped named pipes read by Asio, and the exit
// awaited on the process handle.
// Closing an owned tree's job kills the tree (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). A batch
// file runs through cmd.exe with a command line quoted for it (command_line.hpp).
#include "platform/process_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/command_line.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide_text.hpp"

namespace tesmari::platform {
namespace asio = boost::asio;
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr DWORD kTaskkillWaitMs = 10000;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// One tree this process owns: its job, and the leader's process handle, which the
// ChildProcess keeps open (and with it the leader's PID from reuse) while it is here.
struct OwnedTree {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
};

// The trees this process started and has not released, by the leader's PID. Guarded by
// mutex; innermost, and held only to read or change the table, never across a wait.
struct OwnedTrees {
  std::mutex mutex;
  std::map<DWORD, OwnedTree> trees;
};

OwnedTrees& owned_trees() {
  static OwnedTrees trees;
  return trees;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n != 0 ? std::wstring(buffer, n) : std::wstring();
  LocalFree(buffer);
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  if (text.empty()) return fmt::format("Windows error {}", code);
  return narrow_wtf8(text);
}

SpawnError spawn_error(DWORD code) {
  SpawnErrorKind kind = SpawnErrorKind::Other;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = SpawnErrorKind::NotFound;
  if (code == ERROR_ACCESS_DENIED) kind = SpawnErrorKind::PermissionDenied;
  return SpawnError{kind, system_message(code)};
}

bool same_name(std::wstring_view entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `changes` applied, as a CreateProcessW block.
std::wstring environment_block(const std::vector<EnvChange>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
      entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& change : changes) {
    const std::wstring name = widen(change.name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(e, name); });
    if (change.value) entries.push_back(name + L"=" + widen(*change.value));
  }
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

Handle inheritable_null(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Pipe {
  Handle read_end;   // overlapped, kept by this process
  Handle write_end;  // inheritable, given to the child
};

// An anonymous pipe cannot do overlapped I/O, so each pipe is a uniquely named one.
std::expected<Pipe, DWORD> overlapped_pipe() {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name =
      widen(fmt::format(R"(\\.\pipe\tesmari-{}-{})", GetCurrentProcessId(), counter++));
  Handle read_end(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
  if (!read_end) return std::unexpected(GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle write_end(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end) return std::unexpected(GetLastError());
  return Pipe{std::move(read_end), std::move(write_end)};
}

// The handles a child inherits, each named once in PROC_THREAD_ATTRIBUTE_HANDLE_LIST as
// an inheritable duplicate: the list may name only inheritable handles, and standard
// handles taken over from this process need not be. Null and invalid handles are given
// to the child as they are and not listed.
class InheritedHandles {
 public:
  // The handle to give the child in place of `source`, or the error of its duplication.
  std::expected<HANDLE, DWORD> add(HANDLE source) {
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return source;
    for (const auto& [original, duplicate] : handles_) {
      if (original == source) return duplicate.get();
    }
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return std::unexpected(GetLastError());
    }
    handles_.emplace_back(source, Handle(duplicate));
    list_.push_back(duplicate);
    return duplicate;
  }
  std::vector<HANDLE>& list() { return list_; }

 private:
  std::vector<std::pair<HANDLE, Handle>> handles_;
  std::vector<HANDLE> list_;
};

// A process attribute list holding one handle list, which must not be empty; deleted with
// the object.
class HandleListAttribute {
 public:
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> make(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
      return std::unexpected(GetLastError());
    attributes_ = attributes;
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return std::unexpected(GetLastError());
    }
    return attributes;
  }
  ~HandleListAttribute() {
    if (attributes_ != nullptr) DeleteProcThreadAttributeList(attributes_);
  }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

// cmd.exe of the system folder, which runs batch files.
std::expected<std::wstring, DWORD> command_interpreter() {
  std::vector<wchar_t> folder(MAX_PATH);
  while (true) {
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return std::unexpected(GetLastError());
    if (n < folder.size()) return std::wstring(folder.data(), n) + L"\\cmd.exe";
    folder.resize(n);
  }
}

// What CreateProcessW is given: the program file and the whole command line.
struct Invocation {
  std::wstring application;
  std::wstring command_line;
};

// A batch file runs through cmd.exe, every other program as it is.
std::expected<Invocation, SpawnError> invocation(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
  const std::string program_text = path_bytes(program);
  if (!is_batch_file(program_text)) {
    std::string line = quote_argument(program_text);
    for (const auto& arg : args) line += " " + quote_argument(arg);
    return Invocation{program.wstring(), widen(line)};
  }
  auto command = batch_command(program_text, args);
  if (!command) return std::unexpected(SpawnError{SpawnErrorKind::Other, command.error()});
  auto cmd = command_interpreter();
  if (!cmd) return std::unexpected(spawn_error(cmd.error()));
  std::wstring line = L"\"" + *cmd + L"\" /d /e:ON /v:OFF /s /c " + widen(*command);
  return Invocation{std::move(*cmd), std::move(line)};
}

struct RawChild {
  Handle process;
  Handle job;
  DWORD pid = 0;
  Handle stdout_read;
  Handle stderr_read;
};

// Starts `program` as `request` says. With DropEnds::Tree the child runs in a new job,
// which kills its tree when closed; it is started suspended and runs only once in it.
std::expected<RawChild, SpawnError> raw_spawn(const std::filesystem::path& program,
                                              const SpawnRequest& request) {
  auto call = invocation(program, request.args);
  if (!call) return std::unexpected(call.error());

  Handle input = inheritable_null(GENERIC_READ);
  Handle output_null;
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  HANDLE child_out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE child_err = GetStdHandle(STD_ERROR_HANDLE);
  if (request.output == OutputMode::Null) {
    output_null = inheritable_null(GENERIC_WRITE);
    child_out = child_err = output_null.get();
  } else if (request.output == OutputMode::Pipe) {
    auto out = overlapped_pipe();
    if (!out) return std::unexpected(spawn_error(out.error()));
    auto err = overlapped_pipe();
    if (!err) return std::unexpected(spawn_error(err.error()));
    out_pipe = std::move(*out);
    err_pipe = std::move(*err);
    child_out = out_pipe->write_end.get();
    child_err = err_pipe->write_end.get();
  }

  // Only these handles reach the child, whatever other threads are starting.
  InheritedHandles inherited;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  const std::pair<HANDLE, HANDLE*> streams[] = {{input.get(), &startup.StartupInfo.hStdInput},
                                                {child_out, &startup.StartupInfo.hStdOutput},
                                                {child_err, &startup.StartupInfo.hStdError}};
  for (const auto& [source, slot] : streams) {
    auto given = inherited.add(source);
    if (!given) return std::unexpected(spawn_error(given.error()));
    *slot = *given;
  }
  // Without a handle to list, the child inherits none: an empty list is refused.
  const bool inherits = !inherited.list().empty();
  HandleListAttribute attribute;
  if (inherits) {
    auto attributes = attribute.make(inherited.list());
    if (!attributes) return std::unexpected(spawn_error(attributes.error()));
    startup.lpAttributeList = *attributes;
  }

  std::wstring environment = environment_block(request.env);
  const std::wstring working_dir =
      request.working_dir ? request.working_dir->wstring() : std::wstring();

  const bool owned = request.on_drop == DropEnds::Tree;
  Handle job;
  if (owned) {
    job = Handle(CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(spawn_error(GetLastError()));
    // The job's handle is not inheritable, so when the daemon dies, however it dies, the
    // last handle closes and the system kills the whole tree.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
      return std::unexpected(spawn_error(GetLastError()));
    }
  }

  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (inherits ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (request.window == ConsoleWindow::Hidden ? CREATE_NO_WINDOW : 0) |
                      (owned ? CREATE_SUSPENDED : 0);
  if (!CreateProcessW(call->application.c_str(), call->command_line.data(), nullptr, nullptr,
                      inherits ? TRUE : FALSE, flags, environment.data(),
                      working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo,
                      &info)) {
    return std::unexpected(spawn_error(GetLastError()));
  }
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  if (owned) {
    // A child outside the job would outlive the daemon: it never runs.
    if (!AssignProcessToJobObject(job.get(), process.get()) ||
        ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD error = GetLastError();
      TerminateProcess(process.get(), 1);
      return std::unexpected(spawn_error(error));
    }
  }
  RawChild child;
  child.process = std::move(process);
  child.job = std::move(job);
  child.pid = info.dwProcessId;
  if (out_pipe) child.stdout_read = std::move(out_pipe->read_end);
  if (err_pipe) child.stderr_read = std::move(err_pipe->read_end);
  return child;
}

// Runs taskkill for the tree of `pid` and waits for it, up to kTaskkillWaitMs.
void run_taskkill(DWORD pid) {
  const auto taskkill = find_program("taskkill");
  if (!taskkill) return;
  SpawnRequest request;
  request.args = {"/PID", std::to_string(pid), "/T"};
  request.output = OutputMode::Null;
  request.on_drop = DropEnds::Nothing;
  request.window = ConsoleWindow::Default;
  auto child = raw_spawn(*taskkill, request);
  if (child) WaitForSingleObject(child->process.get(), kTaskkillWaitMs);
}

}  // namespace

std::string describe(const ExitStatus& status) {
  if (status.value & 0x80000000u) return fmt::format("exit code: {:#x}", status.value);
  return fmt::format("exit code: {}", status.value);
}

bool signal_process_tree(std::uint32_t pid, TreeSignal signal) {
  if (pid <= 1) return false;
  Handle pinned;
  {
    OwnedTrees& owned = owned_trees();
    std::lock_guard lock(owned.mutex);
    const auto tree = owned.trees.find(pid);
    if (tree == owned.trees.end()) return false;
    if (signal == TreeSignal::Forced) {
      TerminateJobObject(tree->second.job, 1);
      return true;
    }
    // taskkill names the tree by its PID and is waited for without the lock: a handle of
    // our own keeps the leader's PID from going to another process meanwhile, should its
    // ChildProcess be dropped.
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), tree->second.process, GetCurrentProcess(),
                         &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      // Without a handle of our own only the table's keeps the PID: taskkill then runs
      // under the lock, as slow as that is for the others.
      run_taskkill(pid);
      return true;
    }
    pinned = Handle(duplicate);
  }
  run_taskkill(pid);
  return true;
}

std::size_t kill_all_process_trees() {
  OwnedTrees& owned = owned_trees();
  std::lock_guard lock(owned.mutex);
  for (const auto& [pid, tree] : owned.trees) TerminateJobObject(tree.job, 1);
  return owned.trees.size();
}

// ---- OutputPipe ---------------------------------------------------------------------

struct OutputPipe::Impl {
  asio::windows::stream_handle handle;
};

OutputPipe::OutputPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;
OutputPipe::~OutputPipe() = default;

asio::awaitable<std::size_t> OutputPipe::read_some(std::span<char> buffer) {
  auto [ec, n] =
      co_await impl_->handle.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAwait);
  co_return ec ? 0 : n;
}

// ---- ChildProcess -------------------------------------------------------------------

struct ChildProcess::Impl {
  DWORD pid = 0;
  DropEnds on_drop = DropEnds::Tree;
  Handle job;  // with DropEnds::Tree
  asio::windows::object_handle process;  // waited on by wait(); closed last

  std::mutex mutex;
  // Guarded by mutex:
  std::optional<ExitStatus> exit_status;
  std::optional<OutputPipe> stdout_pipe;
  std::optional<OutputPipe> stderr_pipe;

  Impl(const asio::any_io_executor& executor, HANDLE process_handle)
      : process(executor, process_handle) {}
};

namespace {

std::optional<OutputPipe> wrap_pipe(const asio::any_io_executor& executor, Handle handle) {
  if (!handle) return std::nullopt;
  return OutputPipe(
      std::make_unique<OutputPipe::Impl>(asio::windows::stream_handle(executor, handle.release())));
}

}  // namespace

std::expected<ChildProcess, SpawnError> start_child(const asio::any_io_executor& executor,
                                                    const SpawnRequest& request) {
  const auto program = find_program(request.program);
  if (!program) return std::unexpected(spawn_error(ERROR_FILE_NOT_FOUND));
  auto raw = raw_spawn(*program, request);
  if (!raw) return std::unexpected(raw.error());
  auto impl = std::make_unique<ChildProcess::Impl>(executor, raw->process.release());
  impl->pid = raw->pid;
  impl->on_drop = request.on_drop;
  impl->job = std::move(raw->job);
  impl->stdout_pipe = wrap_pipe(executor, std::move(raw->stdout_read));
  impl->stderr_pipe = wrap_pipe(executor, std::move(raw->stderr_read));
  if (impl->on_drop == DropEnds::Tree) {
    OwnedTrees& owned = owned_trees();
    std::lock_guard lock(owned.mutex);
    owned.trees[impl->pid] = OwnedTree{impl->job.get(), impl->process.native_handle()};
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
  switch (impl_->on_drop) {
    case DropEnds::Tree: {
      OwnedTrees& owned = owned_trees();
      std::lock_guard lock(owned.mutex);
      owned.trees.erase(impl_->pid);
      TerminateJobObject(impl_->job.get(), 1);
      break;
    }
    case DropEnds::Child:
      // Fails harmlessly once the child has ended.
      TerminateProcess(impl_->process.native_handle(), 1);
      break;
    case DropEnds::Nothing:
      break;
  }
}

std::uint32_t ChildProcess::id() const {
  return impl_->pid;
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
  HANDLE process = impl_->process.native_handle();
  const DWORD wait = WaitForSingleObject(process, 0);
  if (wait == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  if (wait != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
    return std::unexpected(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  impl_->exit_status = ExitStatus{ExitStatus::Kind::Exited, code};
  return impl_->exit_status;
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> ChildProcess::wait() {
  auto [ec] = co_await impl_->process.async_wait(kAwait);
  if (ec) co_return std::unexpected(std::error_code(ec));
  auto state = try_wait();
  if (!state) co_return std::unexpected(state.error());
  if (!*state)
    co_return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  co_return **state;
}

void ChildProcess::kill() {
  std::lock_guard lock(impl_->mutex);
  TerminateProcess(impl_->process.native_handle(), 1);
}

std::expected<void, SpawnError> start_detached(const std::filesystem::path& program) {
  SpawnRequest request;
  request.output = OutputMode::Inherit;
  request.on_drop = DropEnds::Nothing;
  request.window = ConsoleWindow::Default;
  auto raw = raw_spawn(program, request);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

}  // namespace tesmari::platform
