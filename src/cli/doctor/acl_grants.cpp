#include "cli/doctor/acl_grants.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/checked_step.hpp"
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
  const auto [root_end, path_end] = std::ranges::mismatch(root, path);
  return root_end == root.end();
}

}  // namespace

boost::asio::awaitable<bool> setfacl(Console& console, const fs::path& path,
                                     std::string_view perms, const std::string& user) {
  ProgramCall call = sudo_call(
      {"setfacl", "-m", acl_entry(perms, user), platform::path_bytes(path)}, kSetfaclLimit);
  co_return co_await run_checked_step(console, std::move(call));
}

boost::asio::awaitable<bool> setfacl_recursive(Console& console, const fs::path& path,
                                               std::string_view perms, const std::string& user) {
  ProgramCall call = sudo_call(
      {"setfacl", "-R", "-m", acl_entry(perms, user), platform::path_bytes(path)},
      kRecursiveSetfaclLimit);
  co_return co_await run_checked_step(console, std::move(call));
}

boost::asio::awaitable<bool> grant_traverse(Console& console, const fs::path& path,
                                            const std::string& user, const fs::path& home_root) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  fs::path built;
  for (const fs::path& component : folder) {
    built /= component;
    if (!within(built, home_root)) continue;
    if (!co_await setfacl(console, built, "x", user)) co_return false;
  }
  co_return true;
}

}  // namespace tesmari::cli::doctor
