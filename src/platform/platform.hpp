#pragma once
// The operating-system interfaces that differ between Windows and POSIX. Declared once
// here; implemented in posix/ (built and tested here) and windows/ (Win32 API,
// syntax-checked with mingw-w64). Nothing in this header pulls in system headers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::platform {

// ---- Known folders ------------------------------------------------------------------
// The user's profile folder. POSIX: $HOME, else the password database.
std::optional<std::filesystem::path> profile_dir();
// The roaming application-data folder. POSIX: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();
// The local application-data folder. POSIX: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// The machine-wide folder of configuration, recipes and install metadata.
// Windows: C:\ProgramData\tesmari. POSIX: $TESMARI_SYSTEM_DIR, else /etc/tesmari.
std::filesystem::path system_dir();
// The service log file. Windows: <system dir>\logs\tesmari.log.
// POSIX: /var/log/tesmari/tesmari.log.
std::filesystem::path service_log_path();

// ---- This process and the machine ---------------------------------------------------
std::optional<std::filesystem::path> current_executable();
// Total physical memory in bytes (GlobalMemoryStatusEx / sysinfo).
std::optional<std::uint64_t> total_physical_memory();

// ---- Programs -----------------------------------------------------------------------
// The separator of PATH entries: ';' on Windows, ':' on POSIX.
char path_list_separator();
// Whether `path` names a file that can be run as a program as it stands
// (Windows: an existing file; POSIX: a regular file with an execute bit).
bool is_runnable_file(const std::filesystem::path& path);
// Looks a program name up on PATH (Windows: also with each PATHEXT extension;
// POSIX: the first runnable file). A name with a separator is checked as it stands.
std::optional<std::filesystem::path> find_program(std::string_view name);

// ---- Console ------------------------------------------------------------------------
bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
// Windows: turns on virtual-terminal processing of standard output so that ANSI
// escapes render. POSIX: nothing to do.
void enable_virtual_terminal_output();

// ---- Sockets ------------------------------------------------------------------------
// Keeps a socket (its native handle) from being inherited by child processes, so that a
// back-end started later does not hold the daemon's listener or client connections
// open. POSIX: FD_CLOEXEC. Windows: clears HANDLE_FLAG_INHERIT. False on failure.
bool make_socket_uninheritable(std::intptr_t native_socket);

// ---- Service control manager --------------------------------------------------------
// Hands the process to the service control manager under `service_name`, running
// `service_main` on the manager's thread. Returns true after the service has stopped;
// false at once when the process was not started as a service (always on POSIX).
bool run_service_dispatcher(std::string_view service_name, std::function<void()> service_main);

}  // namespace tesmari::platform
