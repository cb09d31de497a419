#include "platform/posix/proc_stat.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/regular_file.hpp"

namespace tesmari::platform::posix {
namespace {

// A stat line holds the command name (at most 64 bytes) and 50 numbers.
constexpr std::size_t kMaxStatBytes = 4096;

template <typename Number>
bool parse_whole(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

std::optional<ProcStat> parse_stat(std::string_view text) {
  // The command name (field 2) is in parentheses and may hold blanks and parentheses:
  // the fields after it start behind the last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(name_end + 1);
  ProcStat stat;
  // Field 3 is the first after the name; the group is field 5, the session field 6 and
  // the start time field 22.
  for (int number = 3; number <= 22; ++number) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) return std::nullopt;
    const std::string_view field = rest.substr(0, rest.find_first_of(" \n"));
    rest.remove_prefix(field.size());
    if (number == 5 && !parse_whole(field, stat.process_group)) return std::nullopt;
    if (number == 6 && !parse_whole(field, stat.session)) return std::nullopt;
    if (number == 22 && !parse_whole(field, stat.start_time)) return std::nullopt;
  }
  return stat;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid, const std::filesystem::path& proc_folder) {
  // One bounded read that reports failure as a value: a process that ends between the
  // open and the read fails the read with ESRCH.
  const auto text = read_regular_file(proc_folder / std::to_string(pid) / "stat", kMaxStatBytes);
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

std::unordered_map<pid_t, ProcStat> read_all_proc_stats(const std::filesystem::path& proc_folder) {
  std::unordered_map<pid_t, ProcStat> stats;
  std::error_code ec;
  // Stepped with an error code: the range-for form throws when a step fails.
  for (std::filesystem::directory_iterator it(proc_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    pid_t pid = 0;
    if (!parse_whole(it->path().filename().native(), pid)) continue;
    if (auto stat = read_proc_stat(pid, proc_folder)) stats.emplace(pid, *stat);
  }
  return stats;
}

}  // namespace tesmari::platform::posix
