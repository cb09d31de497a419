#pragma once
// Where a path leads once its symbolic links are followed, and the links met on the way.
// The recipe store watches every one of them: re-pointing, removing or replacing any
// link of a chain (a folder's or a file's, at any component) changes where the path
// leads without a word in the directory the path names.

#include <filesystem>
#include <vector>

namespace tesmari::engine::recipe_store {

struct LinkTrail {
  // The path with every link followed and "." and ".." taken as the system takes them,
  // as far as its entries exist; the part from the first missing entry on (or past a
  // link that cannot be read or too many links) kept as written, lexically normal.
  std::filesystem::path resolved;
  // Every link met, in the order met, each named in a directory reached without a link.
  std::vector<std::filesystem::path> links;

  // The links, then `resolved`: every entry whose change can change what the path names.
  std::vector<std::filesystem::path> entries() const;

  friend bool operator==(const LinkTrail&, const LinkTrail&) = default;
};

// The trail of the absolute path `path`. Looks at each component's entry without
// following it (one look per component and per link, platform::link_target: on Windows
// symbolic links and junctions, as far as the system shows them).
LinkTrail follow_links(const std::filesystem::path& path);
// The trail of `resolved_dir / relative`, where `resolved_dir` leads nowhere else (the
// `resolved` of a trail): only the components of `relative` are looked at.
LinkTrail follow_links(const std::filesystem::path& resolved_dir,
                       const std::filesystem::path& relative);

}  // namespace tesmari::engine::recipe_store
