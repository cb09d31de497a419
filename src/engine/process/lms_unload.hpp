#pragma once
// Unloading a model from LM Studio's server when its back-end stops.

#include <string>

#include <boost/asio/awaitable.hpp>

namespace tesmari::engine::process {

// Logs "Unloading LM Studio model {model}" and runs "{program} unload {model}" to its
// end. Best effort: its output is discarded and every failure ignored.
boost::asio::awaitable<void> run_lms_unload(std::string program, std::string model);

}  // namespace tesmari::engine::process
