#pragma once
// Unloading a model from LM Studio's server when its back-end stops (or its start fails
// after the load).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::process {

// Reads the configuration afresh, takes the program of `recipe`'s launch command and its
// served model name, and runs the unload with them. Does nothing when the launch command
// cannot be built; never fails. `recipe` must outlive the call.
boost::asio::awaitable<void> unload_lms_model(const recipe::Recipe& recipe);

// Logs "Unloading LM Studio model {model}" and runs "{program} unload {model}" to its
// end. Best effort: its output is discarded and every failure ignored. Abandoning the
// call leaves the command running.
boost::asio::awaitable<void> run_lms_unload(std::string program, std::string model);

}  // namespace tesmari::engine::process
