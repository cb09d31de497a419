#pragma once
// What the list of recipe folders (config::recipe_dirs) is computed from: the candidate
// folders, which the environment gives, the working directory, which places the relative
// one, and whether each candidate exists and where it leads. The first two are compared
// on every look at the store; the last is followed through the entries whose change can
// alter it.

#include <filesystem>
#include <vector>

#include "config/dirs.hpp"

namespace tesmari::engine::recipe_store {

struct FolderSources {
  std::vector<config::RecipeDir> candidates;
  std::filesystem::path working_dir;  // empty when it cannot be read
  // The environment texts `candidates` was computed from (not compared: equal candidates
  // may come from different texts).
  config::RecipeDirInputs inputs;

  // The sources as they are now. Reads the environment and the working directory only.
  static FolderSources now();

  // Whether now() is sure to give sources equal to these, told without building any
  // path or allocating; false also when that cannot be told cheaply.
  bool still_current() const;

  // For each candidate, the entries whose creation, removal, renaming or re-pointing can
  // change whether the candidate exists or where it leads: every link on its way
  // (LinkTrail), then the candidate with its links followed when its parent directory
  // exists, else the first missing directory on its way. Absolute and lexically normal,
  // each named in a directory reached without a link.
  std::vector<std::filesystem::path> deciding_entries() const;

  friend bool operator==(const FolderSources& a, const FolderSources& b) {
    return a.candidates == b.candidates && a.working_dir == b.working_dir;
  }
};

}  // namespace tesmari::engine::recipe_store
