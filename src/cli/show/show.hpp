#pragma once
// The `show` command: what the system knows about one recipe without asking the daemon:
// its settings and environment, the command line that would start its back-end, and a
// size estimate of its model (from the model hub's facts or the model file's size) with a
// fit verdict per NVIDIA GPU. Hub tokens never show: they are masked in the environment
// and the command line.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::show {

// Returns 1 after "Error: {}" when `model` names no recipe or several; 0 otherwise, also
// when the launch command is blocked or the model facts cannot be found.
boost::asio::awaitable<int> show(std::string model, Console& console);

}  // namespace tesmari::cli::show
