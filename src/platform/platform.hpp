#pragma once
// The operating-system interfaces that differ between Windows and POSIX. Declared once
// here; implemented in posix/ (built and tested here) and windows/ (Win32 API,
// syntax-checked with mingw-w64). Nothing in this header pulls in system headers.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// ---- Environment --------------------------------------------------------------------
// The value of an environment variable, or nothing when it is unset; a variable set to
// the empty text gives the empty text. POSIX: the raw
// bytes. Windows: UTF-8, with unpaired surrogates kept as WTF-8 so that a value that is
// not valid Unicode fails UTF-8 validation.
std::optional<std::string> get_env(const char* name);
// Sets an environment variable of this process (inherited by its children); the empty
// text sets it empty, never removes it. Returns false when the system refuses the value (for
// example one holding a NUL character).
bool set_env(const char* name, std::string_view value);
// Whether get_env(name) would give `text` now. POSIX: compares without a copy.
bool env_equals(const char* name, const std::optional<std::string>& text);
// The environment as it stood at one moment, kept so that environment_unchanged can tell
// cheaply that no variable changed since. POSIX: the addresses of its "NAME=value"
// entries in order, which setenv and unsetenv never rewrite in place (only a string given
// to putenv and edited there afterwards would go unnoticed). Windows: nothing kept.
struct EnvironmentRecord {
  std::vector<const char*> entries;
  bool kept = false;
};
EnvironmentRecord record_environment();
// Whether every environment variable is sure to have the text it had when `record` was
// taken; false when something may have changed (then compare the texts themselves).
bool environment_unchanged(const EnvironmentRecord& record);
// The environment variables that the known folders and system_dir() are read from, when
// as the environment stands they are read from it alone; nothing when they also read
// something else (POSIX: the password database while HOME is unset or empty; Windows:
// the system's known folders), so that no result derived from them may be kept.
std::optional<std::vector<const char*>> folder_variables();

// ---- Files --------------------------------------------------------------------------
// The path's text as UTF-8 bytes. POSIX: the native bytes as they are. Windows: the
// UTF-16 name converted, with unpaired surrogates kept as WTF-8. Either way the text is
// valid UTF-8 exactly when the path is valid Unicode.
std::string path_bytes(const std::filesystem::path& path);
// The path of the text `text`: POSIX the bytes as they are; Windows the UTF-16 form of
// the UTF-8 text, with each sequence that is not valid UTF-8 read as U+FFFD (never an
// exception, as the C++ library's own conversion throws). It undoes path_bytes for every
// path that is valid Unicode; a Windows name with an unpaired surrogate does not come
// back (its WTF-8 form is not UTF-8).
std::filesystem::path path_from_bytes(std::string_view text);
// Why this system cannot hold a file named `name` (one component, UTF-8), beyond the
// separators and control characters that no system takes, as a clause for an error line;
// nothing when it can. POSIX: nothing. Windows: windows_file_name_refusal(name).
std::optional<std::string> file_name_refusal(std::string_view name);
// A C runtime descriptor of `path` opened for appending: created when missing, never
// truncated, and not inherited by child processes; the system's error otherwise.
std::expected<int, std::error_code> open_append_only(const std::filesystem::path& path);
// The C runtime descriptor of standard output.
int stdout_descriptor();
// Writes every byte to a C runtime descriptor, going on after an interrupted write; false
// on an error.
bool write_all(int descriptor, std::string_view bytes);

// ---- Time ---------------------------------------------------------------------------
// The calendar fields of `seconds` in the local time zone; nothing when the calendar
// cannot hold them.
std::optional<std::tm> local_calendar_time(std::time_t seconds);

// ---- This process and the machine ---------------------------------------------------
// The program's arguments as UTF-8, its path first. POSIX: argv's bytes as they are.
// Windows: the UTF-16 command line (GetCommandLineW) split as the system splits it and
// converted, with unpaired surrogates kept as WTF-8 so that such an argument fails UTF-8
// validation (argv holds the ANSI code page's text, which loses what it cannot show);
// argv only when the command line cannot be split.
std::vector<std::string> program_arguments(int argc, char** argv);
std::optional<std::filesystem::path> current_executable();
// Whether the working directory is `dir`, as std::filesystem::current_path() gives it;
// false when it cannot be read. POSIX: reads it without allocating.
bool is_working_dir(const std::filesystem::path& dir);
// Total physical memory in bytes (GlobalMemoryStatusEx / sysinfo).
std::optional<std::uint64_t> total_physical_memory();
// The number of processors this process may run on, from its affinity mask (which a
// container or `taskset` narrows), at least 1 (GetProcessAffinityMask / sched_getaffinity).
unsigned usable_processor_count();
// Lets this process hold as many descriptors (files, sockets, pipes) at once as the system
// allows it, and answers how many that is now; nothing where the system sets no such
// number (Windows, whose handles only memory bounds). POSIX: raises the soft RLIMIT_NOFILE
// to the hard one (a shell or a service manager hands most programs 1024). The programs
// this process starts afterwards get the soft limit it had before: some keep descriptors
// in select()'s fixed sets, which hold numbers below 1024 only.
std::optional<std::uint64_t> raise_descriptor_limit();

// Hands the memory that the allocator keeps free back to the system (jemalloc's
// arena purge, or glibc's malloc_trim); nothing where the allocator has no such call.
void release_free_memory();
// Asks the system to back the whole pages of a large buffer that is about to be filled
// with huge pages, which it faults in far fewer steps (madvise MADV_HUGEPAGE); nothing
// where there is no such advice, or for a buffer smaller than one huge page. Only a hint:
// the buffer works either way.
void advise_huge_pages(void* buffer, std::size_t size);
// Hands the whole pages of a large buffer that is about to be freed back to the system at
// once, rather than when the allocator gets round to it (jemalloc keeps freed pages for
// seconds): memory that a growing buffer left behind counts no longer (madvise
// MADV_DONTNEED). Nothing where there is no such call. The buffer's bytes are lost.
void discard_pages(void* buffer, std::size_t size);

// ---- Programs -----------------------------------------------------------------------
// The separator of PATH entries: ';' on Windows, ':' on POSIX.
char path_list_separator();
// Splits a PATH-style list into its entries, empty ones included. POSIX: at ':'.
// Windows: at ';' outside double quotes, which are dropped.
std::vector<std::string> split_path_list(std::string_view list);
// The extensions tried after a bare program name in each PATH directory, in order.
// Windows: PATHEXT (when set and valid Unicode, else ".EXE;.CMD;.BAT;.COM"), empty
// pieces skipped. POSIX: none.
std::vector<std::string> program_extensions();
// A Python virtual environment's interpreter, relative to the environment's folder.
// Windows: "Scripts/python.exe". POSIX: "bin/python".
std::string_view venv_interpreter();
// Whether `path` names a file that can be run as a program as it stands
// (Windows: an existing file; POSIX: a regular file with an execute bit).
bool is_runnable_file(const std::filesystem::path& path);
// Looks a program name up on PATH (Windows: also with each PATHEXT extension;
// POSIX: the first runnable file). A name with a separator is checked as it stands.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The folder of the separately installed GUI program.
// Windows: C:\Program Files\Tesmari\gui. POSIX: /opt/tesmari/gui.
std::filesystem::path gui_install_dir();
// The folder of the separately installed OpenCode plug-in's source.
// Windows: C:\Program Files\Tesmari\opencode-tesmari. POSIX: /opt/tesmari/opencode-tesmari.
std::filesystem::path opencode_plugin_install_dir();
// The file-name ending of programs: ".exe" on Windows, none on POSIX.
std::string_view executable_suffix();

// ---- Console ------------------------------------------------------------------------
bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
// Whether ANSI escape sequences written to standard output and standard error take
// effect (or reach a pipe or file as they are). Windows: the first call turns on
// virtual-terminal processing of each of them that is a console, and is false when a
// console refuses it (before Windows 10), where escapes would show as text and colours
// must stay off; later calls give the first one's answer. POSIX: true, nothing to do.
bool enable_virtual_terminal_output();

// ---- Sockets ------------------------------------------------------------------------
// Keeps a socket (its native handle) from being inherited by child processes, so that a
// back-end started later does not hold the daemon's listener or client connections
// open. POSIX: FD_CLOEXEC. Windows: clears HANDLE_FLAG_INHERIT. False on failure.
bool make_socket_uninheritable(std::intptr_t native_socket);
// What a TCP listener is opened for, which decides how it may share its port.
enum class ListenerUse : std::uint8_t {
  // A listener that serves connections (the daemon's own): it must bind its port again at
  // once after a restart, while connections it accepted before still linger.
  Serve,
  // A listener opened only to learn whether a port is free, closed again at once without
  // a connection: its bind must fail wherever another socket holds the port.
  Probe,
};
// Sets the port-sharing options of a TCP socket about to be bound for listening, the one
// rule of every listener here: it never binds a port that another socket listens on.
// POSIX: SO_REUSEADDR for either use, which lets a port held only by connections in
// TIME_WAIT be bound and is refused while a socket listens on the port. Windows: never
// SO_REUSEADDR, which there lets a socket bind a port that another program listens on;
// a probe gets SO_EXCLUSIVEADDRUSE, whose bind fails also where another socket holds the
// port on another local address (a serving listener keeps the system's default, under
// which its restart is not kept off the port by the connections it accepted). False
// when the system refuses an option.
bool prepare_listener_socket(std::intptr_t native_socket, ListenerUse use);
// The bytes written to a connected TCP socket that its peer has not acknowledged yet,
// sent or still queued: they fall as the peer reads, even when it reads too little at a
// time for the socket to accept more. Linux: SIOCOUTQ. Nothing where the system keeps
// no such count (Windows).
std::optional<std::size_t> unacknowledged_send_bytes(std::intptr_t native_socket);

}  // namespace tesmari::platform
