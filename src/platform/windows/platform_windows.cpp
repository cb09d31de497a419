// Windows half of the platform layer, written against the documented Win32 API.
#include "platform/platform.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/console_writer.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_file_name.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

// The variable's value; nothing when it is unset. An empty value is a value:
// GetEnvironmentVariableW returns 0 for it as for a missing variable, and only the last
// error, ERROR_ENVVAR_NOT_FOUND, tells the two apart.
std::optional<std::wstring> env_wide(const wchar_t* name) {
  std::wstring value;
  while (true) {
    // A successful call need not clear the last error, so a leftover ERROR_ENVVAR_NOT_FOUND would
    // make an empty value look unset.
    SetLastError(ERROR_SUCCESS);
    const auto size = static_cast<DWORD>(value.size());
    // The first round passes no room and only learns the size. For "abc" it returns 4, the buffer
    // grows to 4 characters, and the second round returns 3, which is below 4 and so the final
    // length.
    const DWORD n = GetEnvironmentVariableW(name, size == 0 ? nullptr : value.data(), size);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < size) {
      value.resize(n);
      return value;
    }
    // Too small: n is the size the value needs with its terminator (the value may have
    // grown since the last call, so ask again).
    value.assign(n, L'\0');
  }
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<fs::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw != nullptr) {
    result = fs::path(raw);
  }
  // The caller frees the string whether or not the call succeeded; a null pointer is accepted. The
  // path made above holds its own copy.
  CoTaskMemFree(raw);
  return result;
}

// True when `text` has no unpaired surrogate, so that its UTF-8 form is valid.
bool is_well_formed_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A low surrogate met here has no high one before it, because a valid pair is stepped over as
    // a whole below. D83D DE00 passes; DE00 alone fails.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The end of the text is tested first, so that a high surrogate in last place never reads
      // past it.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

bool is_console(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, so a redirected stream counts as no console. A
  // process without standard handles gets null here.
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

std::optional<fs::path> profile_dir() {
  return known_folder(FOLDERID_Profile);
}
std::optional<fs::path> roaming_app_data_dir() {
  return known_folder(FOLDERID_RoamingAppData);
}
std::optional<fs::path> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

fs::path system_dir() {
  return fs::path(L"C:\\ProgramData\\tesmari");
}

// The known folders come from the system, not the environment.
std::optional<std::vector<const char*>> folder_variables() {
  return std::nullopt;
}

fs::path service_log_path() {
  return system_dir() / L"logs" / L"tesmari.log";
}

std::string path_bytes(const fs::path& path) {
  return narrow_wtf8(path.native());
}

fs::path path_from_bytes(std::string_view text) {
  return fs::path(widen(text));
}

// Compares the paths as written, without following links or folding letter case: "C:\Work" and
// "c:\work" differ. A working folder that cannot be read gives false.
bool is_working_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::path now = fs::current_path(ec);
  return !ec && now == dir;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> words = command_line_words(GetCommandLineW());
  // The wide command line comes first, as argv has been through the narrow code page; argv serves
  // only when no words came out.
  if (words.empty()) words.assign(argv, argv + argc);
  return words;
}

std::optional<fs::path> current_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A path that does not fit is cut and n equals the buffer's size, so only a smaller n proves
    // it whole. Otherwise the room doubles, from 260 to 520 and so on.
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> get_env(const char* name) {
  const auto value = env_wide(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow_wtf8(*value);
}

bool env_equals(const char* name, const std::optional<std::string>& text) {
  // Compares the optionals themselves, so an unset variable equals only nullopt and is different
  // from one set to an empty text.
  return get_env(name) == text;
}

EnvironmentRecord record_environment() {
  return {};
}

// The record made by record_environment holds nothing to compare, so the answer is always
// "changed" and a caller can never rely on an earlier reading.
bool environment_unchanged(const EnvironmentRecord&) {
  return false;
}

bool set_env(const char* name, std::string_view value) {
  // The value is passed as a null-terminated string, so a null inside it would silently cut it
  // short.
  if (value.find('\0') != std::string_view::npos) return false;
  // The process's own block, which children inherit and GetEnvironmentVariableW reads; an
  // empty value stays set (the C runtime's _wputenv_s would remove the variable).
  return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

std::optional<std::string> file_name_refusal(std::string_view name) {
  return windows_file_name_refusal(name);
}

std::expected<int, std::error_code> open_append_only(const fs::path& path) {
  // Without security attributes the handle is not inherited.
  const HANDLE handle =
      CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // On success the descriptor owns the handle, and closing the descriptor closes both. _O_APPEND
  // makes the C runtime move to the end before each write; _O_BINARY keeps it from turning "\n"
  // into "\r\n".
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    // The descriptor was not made, so the handle is still owned here. errno is saved before
    // CloseHandle can disturb it.
    const std::error_code error(errno, std::generic_category());
    CloseHandle(handle);
    return std::unexpected(error);
  }
  return fd;
}

int stdout_descriptor() {
  return _fileno(stdout);
}

bool write_all(int descriptor, std::string_view bytes) {
  // A descriptor that has a console writer bypasses the C runtime; the loop below serves the
  // others, such as files and pipes.
  if (ConsoleWriter* console = console_writer(descriptor)) return console->write(bytes);
  while (!bytes.empty()) {
    // _write returns its count as an int, so a piece of at most 2^30 bytes keeps the result
    // representable.
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = _write(descriptor, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take less than the piece; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::tm> local_calendar_time(std::time_t seconds) {
  std::tm local{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
  // standard's order.
  if (localtime_s(&local, &seconds) != 0) return std::nullopt;
  return local;
}

std::optional<std::uint64_t> total_physical_memory() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in beforehand.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullTotalPhys);
}

unsigned usable_processor_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  unsigned count = 0;
  // Each round clears the lowest set bit, so the rounds count the processors the process may run
  // on: 1011 becomes 1010, 1000, 0, which gives 3.
  for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
  // An empty mask still gives 1, so that callers can size a pool or divide by the result.
  return std::max(count, 1u);
}

std::optional<std::uint64_t> raise_descriptor_limit() {
  return std::nullopt;
}

void release_free_memory() {}

void advise_huge_pages(void*, std::size_t) {}

void discard_pages(void*, std::size_t) {}

char path_list_separator() {
  return ';';
}

std::vector<std::string> split_path_list(std::string_view list) {
  // Starting with one entry makes an empty list give one empty entry, and empty parts are kept. A
  // semicolon inside quotes does not separate, and the quotes are dropped: a;"b;c"; gives "a",
  // "b;c" and "".
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

std::vector<std::string> program_extensions() {
  std::string pathext = ".EXE;.CMD;.BAT;.COM";
  // The default stays when the variable is unset or has an unpaired surrogate. A variable set to
  // nothing replaces it and leaves no extensions.
  if (auto value = env_wide(L"PATHEXT"); value && is_well_formed_utf16(*value))
    pathext = narrow_wtf8(*value);
  std::vector<std::string> extensions;
  for (std::size_t start = 0; start <= pathext.size();) {
    // The min turns "not found" into the text's end; with npos itself, end + 1 would wrap to 0 and
    // the loop would start over. In ".EXE;;.CMD" the empty part at 5 is skipped.
    const std::size_t end = std::min(pathext.find(';', start), pathext.size());
    if (end > start) extensions.push_back(pathext.substr(start, end - start));
    start = end + 1;
  }
  return extensions;
}

std::string_view venv_interpreter() {
  return "Scripts/python.exe";
}

bool is_runnable_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(long_path_form(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // The empty extension comes first, so a name that already has its suffix, such as "tool.exe", is
  // tried as it stands before "tool.exe.EXE".
  std::vector<std::wstring> extensions{L""};
  std::wstring pathext = env_wide(L"PATHEXT").value_or(L".EXE;.CMD;.BAT;.COM");
  for (std::size_t start = 0; start <= pathext.size();) {
    const std::size_t end = std::min(pathext.find(L';', start), pathext.size());
    if (end > start) extensions.push_back(pathext.substr(start, end - start));
    start = end + 1;
  }
  auto try_dir = [&](const fs::path& base) -> std::optional<fs::path> {
    for (const auto& ext : extensions) {
      fs::path candidate = base;
      // += appends to the file name itself; / would look for the extension as an entry inside a
      // folder.
      candidate += ext;
      if (is_runnable_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  const std::wstring wide_name = widen(name);
  // A name with a separator is a path already: it is tried with the extensions where it points,
  // and PATH is not searched.
  if (wide_name.find_first_of(L"\\/") != std::wstring::npos) return try_dir(fs::path(wide_name));
  const std::wstring path = env_wide(L"PATH").value_or(L"");
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    if (end > start) {
      // All extensions are tried in one folder before the next, so the order of PATH outranks that
      // of PATHEXT. Empty entries are passed over and do not stand for the working folder.
      if (auto found = try_dir(fs::path(path.substr(start, end - start)) / wide_name)) return found;
    }
    start = end + 1;
  }
  return std::nullopt;
}

fs::path gui_install_dir() {
  return fs::path(L"C:\\Program Files\\Tesmari\\gui");
}
fs::path opencode_plugin_install_dir() {
  return fs::path(L"C:\\Program Files\\Tesmari\\opencode-tesmari");
}
std::string_view executable_suffix() {
  return ".exe";
}

bool stdin_is_terminal() {
  return is_console(STD_INPUT_HANDLE);
}
bool stdout_is_terminal() {
  return is_console(STD_OUTPUT_HANDLE);
}
bool stderr_is_terminal() {
  return is_console(STD_ERROR_HANDLE);
}

// The consoles are set up on the first call, and later calls return that first result even if a
// stream or its mode has changed since.
bool enable_virtual_terminal_output() {
  // The mode is left on at the end: cmd.exe sets its own console modes back when a
  // program it started returns.
  static const bool enabled = [] {
    bool all = true;
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE handle = GetStdHandle(which);
      DWORD mode = 0;
      // A redirected stream has no console mode and is no failure, so the result is true when both
      // are redirected. The new flag is added to the mode just read, which keeps the other
      // settings.
      if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) &&
          !SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        all = false;
      }
    }
    return all;
  }();
  return enabled;
}

bool make_socket_uninheritable(std::intptr_t native_socket) {
  // The second argument selects the flag to change and the third gives its new value, so this
  // clears inheritance and leaves the handle's other flags alone.
  return SetHandleInformation(reinterpret_cast<HANDLE>(native_socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

bool prepare_listener_socket(std::intptr_t native_socket, ListenerUse use) {
  // For Serve the socket keeps its default options. Any other use asks for exclusive use of the
  // address, which takes effect only if set before bind.
  if (use == ListenerUse::Serve) return true;
  const BOOL on = TRUE;
  return setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&on), sizeof(on)) == 0;
}

std::optional<std::size_t> unacknowledged_send_bytes(std::intptr_t) {
  return std::nullopt;
}

}  // namespace tesmari::platform
