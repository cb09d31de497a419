/*
 * Finds a file in the hub cache from the folder layout alone. hf_snapshot_file checks the names it
 * is given, turns the repository into its folder name and tries the branches in kBranches before
 * it falls back to comparing all snapshots. A refs file or folder that cannot be read counts as
 * "not here", so an incomplete cache leads to the next place to look or to nothing, not to an
 * error.
 */
#include "engine/recipe/hf_cache.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "config/dirs.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_listing.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace fs = std::filesystem;
namespace {

// Tried in this order, so "main" wins when both lead to a usable file.
constexpr std::string_view kBranches[] = {"main", "master"};

// A name that stays one component of the folder it is joined to.
bool is_plain_component(std::string_view name) {
  // ".." is refused anywhere in the name, so "a..b" fails too. The length 3 is spelled out because
  // the literal holds a NUL, where a view made from the pointer alone would end.
  return !name.empty() && name.find("..") == std::string_view::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_non_empty_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(platform::status(path, ec))) return false;
  const auto size = platform::file_size(path, ec);
  // A zero-byte file does not count, so the search goes on to the next branch or snapshot.
  return !ec && size > 0;
}

// "org/name" becomes "models--org--name".
std::string repo_folder_name(std::string_view repo) {
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return name;
}

std::optional<fs::path> file_of_branch(const fs::path& repo_dir, std::string_view branch,
                                       const fs::path& file) {
  const auto content = util::read_text_file(repo_dir / "refs" / util::utf8_path(branch));
  if (!content) return std::nullopt;
  // A line break at the end of the refs file would otherwise become part of the folder name.
  const std::string_view revision = util::trim_white_space(*content);
  // The revision is file content about to become a path component, so it must pass the same test
  // as a file name. An empty refs file ends here as well.
  if (!is_plain_component(revision)) return std::nullopt;
  fs::path candidate = repo_dir / "snapshots" / util::utf8_path(revision) / file;
  if (!is_non_empty_file(candidate)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> file_of_newest_snapshot(const fs::path& repo_dir, const fs::path& file) {
  struct Candidate {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Candidate> candidates;
  const fs::path snapshots = repo_dir / "snapshots";
  const auto entries = platform::list_folder(snapshots);
  if (!entries) return std::nullopt;
  for (const platform::FolderEntry& entry : *entries) {
    fs::path candidate = snapshots / entry.name / file;
    if (!is_non_empty_file(candidate)) continue;
    // The time is that of the snapshot folder, not of the file inside it.
    candidates.push_back({std::move(candidate), entry.last_write_time});
  }
  if (candidates.empty()) return std::nullopt;
  // Newest first; folders with equal times stay in the order in which list_folder gave them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
  return candidates.front().path;
}

}  // namespace

std::optional<fs::path> hf_hub_dir() {
  if (auto hf_home = util::env_non_blank("HF_HOME")) return util::utf8_path(*hf_home) / "hub";
  if (auto home = config::home_dir()) return *home / ".cache/huggingface/hub";
  return std::nullopt;
}

std::optional<fs::path> hf_snapshot_file(const fs::path& hub_dir, std::string_view repo,
                                         std::string_view file_name) {
  if (!is_plain_component(file_name)) return std::nullopt;
  if (repo.find('/') == std::string_view::npos || repo.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path repo_dir = hub_dir / util::utf8_path(repo_folder_name(repo));
  const fs::path file = util::utf8_path(file_name);
  for (std::string_view branch : kBranches) {
    // A branch whose snapshot lacks the file does not end the search.
    if (auto found = file_of_branch(repo_dir, branch, file)) return found;
  }
  return file_of_newest_snapshot(repo_dir, file);
}

}  // namespace tesmari::engine::recipe
