// The tree record on POSIX: one text file per recording process, named by its PID,
// holding "daemon PID START" and a line "group PID START" for each tree it owns, START
// being the start time of /proc/PID/stat. Rewritten whole (into a temporary file, then
// renamed) whenever a tree is added or removed.
#include "platform/process_ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "platform/posix/proc_stat.hpp"
#include "platform/posix/tree_record.hpp"
#include "platform/posix/tree_sweep.hpp"

namespace tesmari::platform {
namespace fs = std::filesystem;
namespace {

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

// Creates a new temporary file for the record `file`, exclusively, so that no link is
// followed and nothing waits for a reader. Whatever the usual name held (a file left by
// an earlier process with this PID, a link, a FIFO, an empty folder) is removed first;
// where that cannot be done (a folder with something in it), a unique name is taken
// instead. Returns the descriptor and the name, or -1.
int create_temporary(const fs::path& file, fs::path& temporary) {
  temporary = file;
  temporary += posix::kTemporaryRecordSuffix;
  std::error_code ignored;
  fs::remove(temporary, ignored);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  std::string unique = file.native() + ".XXXXXX";
  unique += posix::kTemporaryRecordSuffix;
  const int unique_fd = ::mkostemps(unique.data(), static_cast<int>(posix::kTemporaryRecordSuffix.size()),
                                    O_CLOEXEC);
  temporary = unique;
  return unique_fd;
}

// Called with the record's mutex held.
bool write_record(const TreeRecord& record) {
  if (!record.file) return false;
  std::string text = fmt::format("daemon {} {}\n", ::getpid(), record.own_start_time);
  for (const auto& [leader, start] : record.groups)
    text += fmt::format("group {} {}\n", leader, start);
  fs::path temporary;
  const int fd = create_temporary(*record.file, temporary);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  std::error_code ec;
  if (::close(fd) != 0 || !written) {
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, *record.file, ec);
  if (!ec) return true;
  fs::remove(temporary, ec);
  return false;
}

}  // namespace

TreeSweep end_abandoned_process_trees(const fs::path& folder) {
  posix::SweepPlan plan = posix::plan_sweep(folder, posix::kProcFolder);
  TreeSweep sweep;
  sweep.ended = posix::end_groups(plan.groups, posix::kProcFolder);
  for (const fs::path& record : plan.spent_records) {
    std::error_code ec;
    fs::remove(record, ec);
  }
  sweep.skipped = std::move(plan.skipped);
  return sweep;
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
