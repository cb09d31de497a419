#pragma once
// The daemon's record of the back-end trees it runs, kept in the user configuration
// folder so that a daemon started after one that was killed ends what that one left.

#include <filesystem>
#include <optional>

namespace tesmari::engine::process {

// The record's folder: "process-groups" in `config_dir`.
std::filesystem::path tree_record_folder(const std::filesystem::path& config_dir);

// Ends the trees recorded there by daemons that no longer run (WARN "Ended {} process
// group(s) left running by a daemon that did not shut down"), then records this
// process's own trees there (WARN when it cannot). Without a configuration folder
// nothing happens. Blocks for a moment: call it at start, before serving.
void take_over_tree_record(const std::optional<std::filesystem::path>& config_dir);

}  // namespace tesmari::engine::process
