// Windows child processes: CreateProcessW into a job object (the process tree), output
// through overlapped named pipes read by Asio, and the exit awaited on the process
// handle. Closing the job kills the tree (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE).
#include "platform/process.hpp"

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

// The trees this process started and has not released: PID to its job. Guarded by
// mutex; innermost.
struct OwnedTrees {
  std::mutex mutex;
  std::map<DWORD, HANDLE> jobs;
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

// One argument quoted as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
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

struct RawChild {
  Handle process;
  Handle job;
  DWORD pid = 0;
  Handle stdout_read;
  Handle stderr_read;
};

// Starts the request; with `in_job` the process runs in a new job that kills its tree
// when closed.
std::expected<RawChild, SpawnError> raw_spawn(const SpawnRequest& request, bool in_job) {
  const auto program = find_program(request.program);
  if (!program) return std::unexpected(spawn_error(ERROR_FILE_NOT_FOUND));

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
  std::vector<HANDLE> inherited{input.get()};
  for (HANDLE h : {child_out, child_err}) {
    if (h != nullptr && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  }
  SIZE_T attribute_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    return std::unexpected(spawn_error(GetLastError()));
  }
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = attributes;

  std::wstring command_line;
  append_quoted(command_line, program->wstring());
  for (const auto& arg : request.args) append_quoted(command_line, widen(arg));
  std::wstring environment = environment_block(request.env);
  const std::wstring working_dir =
      request.working_dir ? request.working_dir->wstring() : std::wstring();

  Handle job;
  if (in_job) {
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
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (in_job ? CREATE_NO_WINDOW | CREATE_SUSPENDED : 0);
  const BOOL started = CreateProcessW(
      program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
      working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return std::unexpected(spawn_error(error));
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  if (in_job) {
    // A child outside the job would outlive the daemon: it never runs.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
      const DWORD assign_error = GetLastError();
      TerminateProcess(process.get(), 1);
      return std::unexpected(spawn_error(assign_error));
    }
    ResumeThread(thread.get());
  }
  RawChild child;
  child.process = std::move(process);
  child.job = std::move(job);
  child.pid = info.dwProcessId;
  if (out_pipe) child.stdout_read = std::move(out_pipe->read_end);
  if (err_pipe) child.stderr_read = std::move(err_pipe->read_end);
  return child;
}

void run_taskkill(DWORD pid) {
  SpawnRequest request;
  request.program = "taskkill";
  request.args = {"/PID", std::to_string(pid), "/T"};
  request.output = OutputMode::Null;
  auto child = raw_spawn(request, false);
  if (child) WaitForSingleObject(child->process.get(), kTaskkillWaitMs);
}

}  // namespace

std::string describe(const ExitStatus& status) {
  if (status.value & 0x80000000u) return fmt::format("exit code: {:#x}", status.value);
  return fmt::format("exit code: {}", status.value);
}

bool signal_process_tree(std::uint32_t pid, TreeSignal signal) {
  if (pid <= 1) return false;
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  const auto job = trees.jobs.find(pid);
  if (job == trees.jobs.end()) return false;
  if (signal == TreeSignal::Forced) {
    TerminateJobObject(job->second, 1);
  } else {
    run_taskkill(pid);
  }
  return true;
}

std::size_t kill_all_process_trees() {
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  for (const auto& [pid, job] : trees.jobs) TerminateJobObject(job, 1);
  return trees.jobs.size();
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
  Handle job;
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

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                            const SpawnRequest& request) {
  auto raw = raw_spawn(request, true);
  if (!raw) return std::unexpected(raw.error());
  auto impl = std::make_unique<Impl>(executor, raw->process.release());
  impl->pid = raw->pid;
  impl->job = std::move(raw->job);
  impl->stdout_pipe = wrap_pipe(executor, std::move(raw->stdout_read));
  impl->stderr_pipe = wrap_pipe(executor, std::move(raw->stderr_read));
  {
    OwnedTrees& trees = owned_trees();
    std::lock_guard lock(trees.mutex);
    trees.jobs[impl->pid] = impl->job.get();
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
  OwnedTrees& trees = owned_trees();
  std::lock_guard lock(trees.mutex);
  trees.jobs.erase(impl_->pid);
  TerminateJobObject(impl_->job.get(), 1);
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

std::expected<void, SpawnError> spawn_detached(const std::filesystem::path& program) {
  SpawnRequest request;
  request.program = path_bytes(program);
  request.output = OutputMode::Inherit;
  auto raw = raw_spawn(request, false);
  if (!raw) return std::unexpected(raw.error());
  return {};
}

}  // namespace tesmari::platform
