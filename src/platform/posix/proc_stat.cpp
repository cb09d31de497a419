#include "platform/posix/proc_stat.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tesmari::platform::posix {

namespace {

template <typename Number>
bool parse_whole(const std::string& text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The command name (field 2) is in parentheses and may hold blanks and parentheses:
  // the fields after it start behind the last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  ProcStat stat;
  // Field 3 is the first after the name; the group is field 5, the session field 6 and
  // the start time field 22.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 5 && !parse_whole(field, stat.process_group)) return std::nullopt;
    if (number == 6 && !parse_whole(field, stat.session)) return std::nullopt;
    if (number == 22)
      return parse_whole(field, stat.start_time) ? std::optional(stat) : std::nullopt;
  }
  return std::nullopt;
}

std::vector<pid_t> running_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (parse_whole(name, pid)) pids.push_back(pid);
  }
  return pids;
}

}  // namespace tesmari::platform::posix
