#pragma once
// The `gui` command: starts the separately installed GUI program and returns without
// waiting for it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tesmari::engine::process {

// The places the GUI is looked for, in order: "tesmari" and "tesmari_gui" (with the
// platform's program suffix) in `install_dir`, then in the folder "gui" beside
// `executable` when that is known.
std::vector<std::filesystem::path> gui_candidates(
    const std::filesystem::path& install_dir,
    const std::optional<std::filesystem::path>& executable);

// Starts the first candidate that exists (a folder counts as found); the error is the
// line to print: "GUI not found. Is the GUI installed?", "Failed to launch GUI" or
// "Failed to launch GUI: {}".
boost::asio::awaitable<std::expected<void, std::string>> launch_first_gui(
    std::vector<std::filesystem::path> candidates);

// Starts the GUI from the platform's install folder or beside this executable. Answers
// the command's exit status: 0 once the GUI has started, 1 after printing the error line
// to standard error.
boost::asio::awaitable<int> launch_gui();

}  // namespace tesmari::engine::process
