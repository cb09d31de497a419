#include "platform/posix/tree_sweep.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/posix/proc_stat.hpp"
#include "platform/posix/tree_record.hpp"
#include "platform/regular_file.hpp"
#include "platform/start_thread.hpp"

namespace tesmari::platform::posix {
namespace fs = std::filesystem;
namespace {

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

// One record file: the process that wrote it and the groups it owned.
struct Record {
  fs::path file;
  std::optional<RecordLine> owner;
  std::vector<RecordLine> groups;
};

Record parse_record(const fs::path& file, const std::string& text) {
  Record record{file, std::nullopt, {}};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto parsed = parse_line(line);
    if (!parsed) continue;
    if (parsed->kind == "daemon") record.owner = parsed;
    if (parsed->kind == "group") record.groups.push_back(*parsed);
  }
  return record;
}

// The records in `folder`; those that cannot be read whole are named in `skipped`.
std::vector<Record> read_records(const fs::path& folder, std::vector<std::string>& skipped) {
  std::vector<Record> records;
  std::error_code ec;
  // Stepped with an error code: the range-for form throws when a step fails.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.filename().native().ends_with(kTemporaryRecordSuffix)) continue;
    const auto text = read_regular_file(path);
    if (text) {
      records.push_back(parse_record(path, *text));
    } else if (text.error() != std::errc::is_a_directory &&
               text.error() != RegularFileError::not_regular) {
      skipped.push_back(fmt::format("{}: {}", path.string(), text.error().message()));
    }
  }
  return records;
}

// Every process at one moment, indexed for the questions the sweep asks.
class ProcessPicture {
 public:
  explicit ProcessPicture(std::unordered_map<pid_t, ProcStat> stats) : stats_(std::move(stats)) {
    for (const auto& [pid, stat] : stats_) {
      if (stat.process_group == stat.session)
        session_groups_[stat.session].push_back({pid, stat.start_time});
    }
  }

  bool runs(pid_t pid, std::uint64_t start_time) const {
    const auto found = stats_.find(pid);
    return found != stats_.end() && found->second.start_time == start_time;
  }

  // The processes that vouch for the group `leader` led when it started at `start_time`.
  std::vector<GroupWitness> witnesses(pid_t leader, std::uint64_t start_time) const {
    // A leader that still runs vouches alone; under another start time its PID names
    // another process, and the group is not the recorded one.
    if (const auto found = stats_.find(leader); found != stats_.end()) {
      const ProcStat& stat = found->second;
      if (stat.start_time == start_time && stat.process_group == leader)
        return {{leader, start_time}};
      return {};
    }
    std::vector<GroupWitness> members;
    if (const auto found = session_groups_.find(leader); found != session_groups_.end()) {
      std::ranges::copy_if(
          found->second, std::back_inserter(members),
          [&](const GroupWitness& member) { return member.start_time >= start_time; });
    }
    return members;
  }

 private:
  std::unordered_map<pid_t, ProcStat> stats_;
  // The processes of each group that is also their session, by group.
  std::unordered_map<pid_t, std::vector<GroupWitness>> session_groups_;
};

bool still_witnessed(const AbandonedGroup& group, const fs::path& proc_folder) {
  return std::ranges::any_of(group.witnesses, [&](const GroupWitness& witness) {
    const auto stat = read_proc_stat(witness.pid, proc_folder);
    return stat && stat->process_group == group.leader && stat->start_time == witness.start_time;
  });
}

}  // namespace

SweepPlan plan_sweep(const fs::path& record_folder, const fs::path& proc_folder) {
  SweepPlan plan;
  const std::vector<Record> records = read_records(record_folder, plan.skipped);
  const ProcessPicture picture(read_all_proc_stats(proc_folder));
  for (const Record& record : records) {
    if (record.owner && picture.runs(record.owner->pid, record.owner->start_time)) continue;
    for (const RecordLine& group : record.groups) {
      auto witnesses = picture.witnesses(group.pid, group.start_time);
      if (!witnesses.empty()) plan.groups.push_back({group.pid, std::move(witnesses)});
    }
    plan.spent_records.push_back(record.file);
  }
  return plan;
}

std::size_t end_groups(const std::vector<AbandonedGroup>& groups, const fs::path& proc_folder) {
  std::size_t ended = 0;
  run_on_start_thread([&] {
    for (const AbandonedGroup& group : groups) {
      if (owns_tree(group.leader) || !still_witnessed(group, proc_folder)) continue;
      if (::kill(-group.leader, SIGKILL) == 0) ++ended;
    }
  });
  return ended;
}

}  // namespace tesmari::platform::posix
