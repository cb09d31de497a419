#include "support/process_groups.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tesmari::test_support {
namespace {

struct Stat {
  char state = '?';
  pid_t process_group = 0;
  pid_t session = 0;
};

std::optional<Stat> read_stat(const std::filesystem::path& file) {
  // One line, read through the stream (a process that ends while it is read makes the read
  // fail, which the stream reports as a failed read rather than as an exception).
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  // "pid (comm) S ppid pgrp session ...": comm may hold spaces and parentheses.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  Stat stat;
  pid_t parent = 0;
  if (!(fields >> stat.state >> parent >> stat.process_group >> stat.session)) return std::nullopt;
  return stat;
}

}  // namespace

std::optional<ProcessIds> process_ids(pid_t pid) {
  auto stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return ProcessIds{stat->process_group, stat->session};
}

std::vector<pid_t> live_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto stat = read_stat(entry.path() / "stat");
    if (stat && stat->process_group == group && stat->state != 'Z' && stat->state != 'X') {
      members.push_back(pid);
    }
  }
  return members;
}

bool group_ends_within(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!live_members(group).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tesmari::test_support
