#pragma once
// The blocking halves of ChildProcess::spawn and spawn_detached, implemented once per
// system; process_start.cpp runs them on the start thread. For the platform layer only.

#include <expected>
#include <filesystem>

#include <boost/asio/any_io_executor.hpp>

#include "platform/process.hpp"

namespace tesmari::platform {

// Starts the program of `request`, its pipes reading on `executor`. Runs on the start
// thread only.
std::expected<ChildProcess, SpawnError> start_child(const boost::asio::any_io_executor& executor,
                                                    const SpawnRequest& request);

// Starts `program` to outlive this process, as spawn_detached promises. Runs on the start
// thread only.
std::expected<void, SpawnError> start_detached(const std::filesystem::path& program);

}  // namespace tesmari::platform
