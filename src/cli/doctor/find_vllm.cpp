#include "cli/doctor/find_vllm.hpp"

#include <system_error>
#include <vector>

#include "cli/doctor/service_account.hpp"

namespace tesmari::cli::doctor {
namespace fs = std::filesystem;

namespace {

bool usable(const fs::path& candidate) {
  std::error_code error;
  if (!fs::exists(candidate, error)) return false;
  const fs::path canonical = fs::canonical(candidate, error);
  return !error && fs::exists(canonical, error);
}

std::vector<fs::path> home_candidates(const fs::path& home_root) {
  std::vector<fs::path> candidates;
  std::error_code error;
  for (fs::directory_iterator entry(home_root, error), end; !error && entry != end;
       entry.increment(error)) {
    candidates.push_back(user_vllm_program(entry->path()));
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
