#pragma once
// The model hub's local cache, as its client programs lay it out:
//   <hub dir>/models--<org>--<name>/refs/{main,master}   one revision each
//   <hub dir>/models--<org>--<name>/snapshots/<revision>/<files of the repository>
// Read only: nothing here creates, writes or downloads.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tesmari::engine::recipe {

// The cache directory: HF_HOME (trimmed; blank or not valid Unicode counts as unset)
// joined with "hub", else the home directory joined with ".cache/huggingface/hub", else
// nothing. Not checked for existence.
std::optional<std::filesystem::path> hf_hub_dir();

// The cached copy of `file_name` of repository `repo` ("org/name"): in the snapshot of
// the revision named by refs/main, else refs/master, else in the snapshot folder written
// most recently that holds a copy. Only regular files (links followed) with at least one
// byte count. Nothing when there is none, and for a file name that is empty or holds
// "..", "/", "\" or NUL, or a repository without "/" or with "..". A revision read from
// a refs file that holds "..", a separator or NUL is passed over as if absent.
std::optional<std::filesystem::path> hf_snapshot_file(const std::filesystem::path& hub_dir,
                                                      std::string_view repo,
                                                      std::string_view file_name);

}  // namespace tesmari::engine::recipe
