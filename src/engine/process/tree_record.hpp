#pragma once
// The daemon's record of the back-end trees it runs, kept in the user configuration
// folder so that a daemon started after one that was killed ends what that one left.

#include <filesystem>
#include <optional>

namespace tesmari::engine::process {

// The record's folder: "process-groups" in `config_dir`.
std::filesystem::path tree_record_folder(const std::filesystem::path& config_dir);

// Records this process's own trees there from now on (WARN when it cannot). Quick: call
// it at start, before any back-end starts. Without a configuration folder nothing
// happens.
void record_own_trees(const std::optional<std::filesystem::path>& config_dir);

// Ends the trees recorded there by daemons that no longer run (WARN "Ended {} process
// group(s) left running by a daemon that did not shut down"), and warns of each record
// it could not read. Never touches a tree of this process, also one started meanwhile.
// Blocks while it reads every process's state: run it off the I/O threads. Without a
// configuration folder nothing happens.
void end_abandoned_trees(const std::optional<std::filesystem::path>& config_dir);

}  // namespace tesmari::engine::process
