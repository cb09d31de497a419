#pragma once
// Records of the daemon state around a real process that does nothing (`sleep`), for
// tests that need a PID the daemon owns and may signal, without a back-end server.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/recipe/recipe.hpp"
#include "platform/process.hpp"

namespace tesmari::test_support {

// A child that sleeps for a minute in a process group of its own; dropping it kills it.
platform::ChildProcess idle_child(const boost::asio::any_io_executor& executor);

// A BackendProcess around an idle child, listening nowhere, started `age` ago.
engine::process::BackendProcess idle_backend(const boost::asio::any_io_executor& executor,
                                             std::uint16_t port,
                                             std::chrono::seconds age = std::chrono::seconds(0));

// A recipe of `kind` named `name` for `model`, stored at "/recipes/{name}.toml".
engine::recipe::Recipe named_recipe(
    const std::string& name, const std::string& model,
    engine::recipe::BackendKind kind = engine::recipe::BackendKind::LlamaCpp);

}  // namespace tesmari::test_support
