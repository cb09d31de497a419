/*
 * Walks candidate paths from the cheapest source to the dearest and returns the first that exists.
 * It proves only that a file is there, not that the service may run it, which is why callers still
 * have to grant access.
 */
#include "cli/doctor/find_vllm.hpp"

#include <system_error>
#include <vector>

#include "cli/doctor/service_account.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_listing.hpp"

namespace tesmari::cli::doctor {
namespace fs = std::filesystem;

namespace {

bool usable(const fs::path& candidate) {
  std::error_code error;
  // Errors go into `error` and not into an exception, so one unreadable home does not end the
  // whole search.
  if (!fs::exists(platform::status(candidate, error))) return false;
  const fs::path canonical = platform::canonical(candidate, error);
  return !error && fs::exists(platform::status(canonical, error));
}

std::vector<fs::path> home_candidates(const fs::path& home_root) {
  std::vector<fs::path> candidates;
  const auto entries = platform::list_folder(home_root);
  // A home root that cannot be listed counts as empty, and the search goes on to the service home.
  if (!entries) return candidates;
  for (const platform::FolderEntry& entry : *entries) {
    // Entries are not filtered: a plain file in the home root gives a path that does not exist,
    // and usable() drops it.
    candidates.push_back(user_vllm_program(home_root / entry.name));
  }
  return candidates;
}

}  // namespace

fs::path user_vllm_program(const fs::path& home) {
  return home / ".local" / "bin" / "vllm";
}

boost::asio::awaitable<std::optional<fs::path>> find_vllm(const DoctorPaths& paths) {
  for (const fs::path& candidate : paths.system_vllm_programs) {
    if (usable(candidate)) co_return candidate;
  }
  for (const fs::path& candidate : home_candidates(paths.home_root)) {
    if (usable(candidate)) co_return candidate;
  }
  const fs::path own = user_vllm_program(co_await service_home(paths));
  if (usable(own)) co_return own;
  co_return std::nullopt;
}

}  // namespace tesmari::cli::doctor
