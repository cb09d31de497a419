#include "platform/platform.hpp"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern char** environ;

#if defined(TESMARI_WITH_JEMALLOC)
#include <jemalloc/jemalloc.h>

// jemalloc reads its settings from this symbol: a background thread gives memory freed
// after a burst back to the system without waiting for the next allocation.
const char* malloc_conf = "background_thread:true";
#endif

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> under_profile(const char* variable, const fs::path& fallback) {
  if (auto value = non_empty_env(variable)) return fs::path(*value);
  if (auto home = profile_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> profile_dir() {
  if (auto home = non_empty_env("HOME")) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  return under_profile("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> local_app_data_dir() {
  return under_profile("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path system_dir() {
  if (auto dir = non_empty_env("TESMARI_SYSTEM_DIR")) return fs::path(*dir);
  return "/etc/tesmari";
}

std::optional<std::vector<const char*>> folder_variables() {
  if (!non_empty_env("HOME")) return std::nullopt;
  return std::vector<const char*>{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TESMARI_SYSTEM_DIR"};
}

fs::path service_log_path() {
  return "/var/log/tesmari/tesmari.log";
}

std::string path_bytes(const fs::path& path) {
  return path.native();
}

fs::path path_from_bytes(std::string_view text) {
  return fs::path(std::string(text));
}

bool is_working_dir(const fs::path& dir) {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr && dir.native() == buffer;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<fs::path> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_env(const char* name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) return false;
  return ::setenv(name, std::string(value).c_str(), 1) == 0;
}

bool env_equals(const char* name, const std::optional<std::string>& text) {
  const char* value = std::getenv(name);
  if (value == nullptr) return !text;
  return text && *text == value;
}

EnvironmentRecord record_environment() {
  EnvironmentRecord record{.entries = {}, .kept = true};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    record.entries.push_back(*entry);
  }
  return record;
}

bool environment_unchanged(const EnvironmentRecord& record) {
  if (!record.kept || environ == nullptr) return false;
  // Entries are never null: a shorter list fails at its end, never read beyond it.
  for (std::size_t i = 0; i < record.entries.size(); ++i) {
    if (environ[i] != record.entries[i]) return false;
  }
  return environ[record.entries.size()] == nullptr;
}

std::optional<std::string> file_name_refusal(std::string_view) {
  return std::nullopt;
}

std::expected<int, std::error_code> open_append_only(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return fd;
}

int stdout_descriptor() {
  return STDOUT_FILENO;
}

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::tm> local_calendar_time(std::time_t seconds) {
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local;
}

std::optional<std::uint64_t> total_physical_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

unsigned usable_processor_count() {
  // The set grows until it holds every processor the kernel knows of.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int got = sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return std::max(count, 1);
    if (errno != EINVAL) break;
  }
  return 1;
}

void release_free_memory() {
#if defined(TESMARI_WITH_JEMALLOC)
  static_assert(MALLCTL_ARENAS_ALL == 4096, "the arena index of \"every arena\" below");
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void discard_pages(void* buffer, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void advise_huge_pages(void* buffer, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Below one huge page the advice cannot change anything and would cost a system call.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < kHugePage) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

char path_list_separator() {
  return ':';
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> entries;
  while (true) {
    const auto sep = list.find(':');
    entries.emplace_back(list.substr(0, sep));
    if (sep == std::string_view::npos) return entries;
    list.remove_prefix(sep + 1);
  }
}

std::vector<std::string> program_extensions() {
  return {};
}

std::string_view venv_interpreter() {
  return "bin/python";
}

bool is_runnable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate{std::string(name)};
    if (is_runnable_file(candidate)) return candidate;
    return std::nullopt;
  }
  const auto path = non_empty_env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const auto sep = rest.find(':');
    std::string_view dir = rest.substr(0, sep);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(std::string(dir)) / std::string(name);
    if (is_runnable_file(candidate)) return candidate;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

fs::path gui_install_dir() {
  return "/opt/tesmari/gui";
}
fs::path opencode_plugin_install_dir() {
  return "/opt/tesmari/opencode-tesmari";
}
std::string_view executable_suffix() {
  return "";
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}
bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}
bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}
bool enable_virtual_terminal_output() {
  return true;
}

bool make_socket_uninheritable(std::intptr_t native_socket) {
  const int fd = static_cast<int>(native_socket);
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool prepare_listener_socket(std::intptr_t native_socket, ListenerUse) {
  const int on = 1;
  const int fd = static_cast<int>(native_socket);
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

std::optional<std::size_t> unacknowledged_send_bytes(std::intptr_t native_socket) {
#ifdef SIOCOUTQ
  int held = 0;
  if (ioctl(static_cast<int>(native_socket), SIOCOUTQ, &held) == 0 && held >= 0) {
    return static_cast<std::size_t>(held);
  }
#else
  (void)native_socket;
#endif
  return std::nullopt;
}

}  // namespace tesmari::platform
