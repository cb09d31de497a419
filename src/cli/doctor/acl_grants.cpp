#include "cli/doctor/acl_grants.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace tesmari::cli::doctor {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kSetfaclLimit{60000};
// A recursive grant walks a whole model cache.
constexpr std::chrono::milliseconds kRecursiveSetfaclLimit{1800000};

std::string acl_entry(std::string_view perms, const std::string& user) {
  return fmt::format("u:{}:{}", user, perms);
}

// Whether `path` is `root` or lies below it, compared component by component.
bool within(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

}  // namespace

ProgramCall setfacl(const fs::path& path, std::string_view perms, const std::string& user) {
  return sudo_call({"setfacl", "-m", acl_entry(perms, user), platform::path_bytes(path)},
                   kSetfaclLimit);
}

ProgramCall setfacl_recursive(const fs::path& path, std::string_view perms,
                              const std::string& user) {
  return sudo_call({"setfacl", "-R", "-m", acl_entry(perms, user), platform::path_bytes(path)},
                   kRecursiveSetfaclLimit);
}

std::vector<ProgramCall> grant_traverse(const fs::path& path, const std::string& user,
                                        const fs::path& home_root) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  std::vector<ProgramCall> calls;
  fs::path built;
  for (const fs::path& component : folder) {
    built /= component;
    if (within(built, home_root)) calls.push_back(setfacl(built, "x", user));
  }
  return calls;
}

}  // namespace tesmari::cli::doctor
