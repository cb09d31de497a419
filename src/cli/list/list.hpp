#pragma once
// The `models` command (alias `list`): every recipe of the recipe directories as a row
// of a coloured table, with the machine's GPUs below it. A local command: it asks the
// daemon only which recipes run, within 350 ms, and prints the table without running
// marks when no usable answer comes. It fails only when the daemon's answer is too large
// to read, which it does not take for "nothing runs".

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::list {

// The whole time the daemon gets to say which recipes run.
inline constexpr std::chrono::milliseconds kStatusLimit{350};
// The most of that answer the command reads: a status of thousands of running models, and
// little enough to arrive within kStatusLimit, so that a larger answer is told as such
// rather than cut off by the time limit.
inline constexpr std::size_t kStatusAnswerBound = std::size_t{1} << 20;

// Without any recipe, "No recipes found." and the recipe directories, asking neither
// the GPUs nor the daemon; else the table and the GPU line. Returns 0, or 1 after the
// table when the daemon's answer was too large to read, with "Error: {why}" on the
// error stream.
boost::asio::awaitable<int> list(Console& console);

}  // namespace tesmari::cli::list
