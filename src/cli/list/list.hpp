#pragma once
// The `models` command (alias `list`): every recipe of the recipe directories as a row
// of a coloured table, with the machine's GPUs below it. A local command: it asks the
// daemon only which recipes run, within 350 ms, and prints the table without running
// marks when no usable answer comes. It never fails.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::list {

// The whole time the daemon gets to say which recipes run.
inline constexpr std::chrono::milliseconds kStatusLimit{350};

// Without any recipe, "No recipes found." and the recipe directories, asking neither
// the GPUs nor the daemon; else the table and the GPU line. Always returns 0.
boost::asio::awaitable<int> list(Console& console);

}  // namespace tesmari::cli::list
