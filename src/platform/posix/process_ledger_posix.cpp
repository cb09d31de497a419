// The tree record on POSIX: one text file per recording process, named by its PID,
// holding "daemon PID START" and a line "group PID START" for each tree it owns, START
// being the start time of /proc/PID/stat. Rewritten whole (into a temporary file, then
// renamed) whenever a tree is added or removed.
#include "platform/process_ledger.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/posix/proc_stat.hpp"
#include "platform/posix/tree_record.hpp"

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

struct TreeRecord {
  std::mutex mutex;
  // Guarded by mutex:
  std::optional<fs::path> file;
  std::uint64_t own_start_time = 0;
  std::map<pid_t, std::uint64_t> groups;  // leader PID to its start time
};

TreeRecord& tree_record() {
  static TreeRecord record;
  return record;
}

std::optional<std::uint64_t> start_time_of(pid_t pid) {
  const auto stat = posix::read_proc_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

// Writes `text` into a new file at `path`. Whatever the name held (a file left by an
// earlier process with this PID, a link, a FIFO) is removed first, and the file is
// created exclusively, so no link is followed and nothing waits for a reader.
bool write_new_file(const fs::path& path, std::string_view text) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  while (written && !text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) text.remove_prefix(static_cast<std::size_t>(count));
  }
  return ::close(fd) == 0 && written;
}

// Called with the record's mutex held.
bool write_record(const TreeRecord& record) {
  if (!record.file) return false;
  std::string text = fmt::format("daemon {} {}\n", ::getpid(), record.own_start_time);
  for (const auto& [leader, start] : record.groups)
    text += fmt::format("group {} {}\n", leader, start);
  fs::path temporary = *record.file;
  temporary += kTemporarySuffix;
  if (!write_new_file(temporary, text)) return false;
  std::error_code ec;
  fs::rename(temporary, *record.file, ec);
  return !ec;
}

struct RecordLine {
  std::string kind;
  pid_t pid = 0;
  std::uint64_t start_time = 0;
};

std::optional<RecordLine> parse_line(const std::string& line) {
  std::istringstream words(line);
  RecordLine out;
  std::string pid;
  std::string start;
  if (!(words >> out.kind >> pid >> start)) return std::nullopt;
  const auto parsed_pid = std::from_chars(pid.data(), pid.data() + pid.size(), out.pid);
  const auto parsed_start =
      std::from_chars(start.data(), start.data() + start.size(), out.start_time);
  if (parsed_pid.ec != std::errc{} || parsed_start.ec != std::errc{} || out.pid <= 1)
    return std::nullopt;
  return out;
}

bool runs_with_start_time(pid_t pid, std::uint64_t start_time) {
  return start_time_of(pid) == start_time;
}

// Ends the group a dead process recorded; true when one was signalled.
bool end_group(pid_t leader, std::uint64_t start_time) {
  if (const auto stat = posix::read_proc_stat(leader)) {
    // The leader still runs: it is ours only with the recorded start time.
    if (stat->start_time != start_time) return false;
    return ::kill(-leader, SIGKILL) == 0;
  }
  // The leader is gone (its parent-death signal ended it). While any member of its
  // group remains, the group's ID cannot have been handed out again.
  for (const pid_t pid : posix::running_pids()) {
    const auto stat = posix::read_proc_stat(pid);
    if (stat && stat->process_group == leader && stat->session == leader &&
        stat->start_time >= start_time) {
      return ::kill(-leader, SIGKILL) == 0;
    }
  }
  return false;
}

// Ends the groups of one record file unless its process still runs; answers how many.
std::size_t sweep_file(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::optional<RecordLine> owner;
  std::vector<RecordLine> groups;
  while (std::getline(in, line)) {
    auto parsed = parse_line(line);
    if (!parsed) continue;
    if (parsed->kind == "daemon") owner = parsed;
    if (parsed->kind == "group") groups.push_back(*parsed);
  }
  if (owner && runs_with_start_time(owner->pid, owner->start_time)) return 0;
  std::size_t ended = 0;
  for (const RecordLine& group : groups) ended += end_group(group.pid, group.start_time) ? 1 : 0;
  std::error_code ec;
  fs::remove(path, ec);
  return ended;
}

}  // namespace

std::size_t end_abandoned_process_trees(const fs::path& folder) {
  std::size_t ended = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& path = entry.path();
    if (path.filename().string().ends_with(kTemporarySuffix)) continue;
    if (entry.is_regular_file(ec)) ended += sweep_file(path);
  }
  return ended;
}

std::expected<void, std::string> record_process_trees_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  const auto own_start_time = start_time_of(::getpid());
  if (!own_start_time) return std::unexpected(std::string("cannot read this process's start time"));
  const fs::path file = folder / std::to_string(::getpid());
  TreeRecord& record = tree_record();
  std::lock_guard lock(record.mutex);
  record.file = file;
  record.own_start_time = *own_start_time;
  if (write_record(record)) return {};
  record.file.reset();
  return std::unexpected(fmt::format("cannot write {}", file.string()));
}

namespace posix {

void record_tree(pid_t leader) {
  TreeRecord& record = tree_record();
  std::lock_guard lock(record.mutex);
  if (!record.file) return;
  // A leader whose start time cannot be read could never be told from a stranger later.
  const auto start_time = start_time_of(leader);
  if (!start_time) return;
  record.groups[leader] = *start_time;
  write_record(record);
}

void forget_tree(pid_t leader) {
  TreeRecord& record = tree_record();
  std::lock_guard lock(record.mutex);
  if (!record.file || record.groups.erase(leader) == 0) return;
  write_record(record);
}

void forget_all_trees() {
  TreeRecord& record = tree_record();
  std::lock_guard lock(record.mutex);
  if (!record.file) return;
  record.groups.clear();
  std::error_code ec;
  fs::remove(*record.file, ec);
  record.file.reset();
}

}  // namespace posix
}  // namespace tesmari::platform
