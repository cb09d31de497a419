#pragma once
// The daemon state's model records around real processes that do nothing (`sleep`), for
// tests that need PIDs the daemon owns and may signal, without a back-end server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/server/model_records.hpp"
#include "engine/recipe/recipe.hpp"
#include "platform/process.hpp"

namespace tesmari::test_support {

// Gives the test an io_context for its children and runs it after the test body, so the
// children that the body dropped (and so killed) are reaped.
class ChildReapingTest : public testing::Test {
 protected:
  void TearDown() override { context.run(); }
  boost::asio::io_context context;
};

// A child that sleeps for a minute in a process group of its own; dropping it kills it.
platform::ChildProcess idle_child(const boost::asio::any_io_executor& executor);

// A recipe of `kind` named `name` for the model "org/{name}", stored at
// "/recipes/{name}.toml".
engine::recipe::Recipe named_recipe(
    const std::string& name,
    engine::recipe::BackendKind kind = engine::recipe::BackendKind::LlamaCpp);

// Records of the recipe `name` on 127.0.0.1 whose process, load or stop started `age`
// ago. The loaded model runs an idle child and was last used now.
daemon::server::LoadedModel loaded_model(const boost::asio::any_io_executor& executor,
                                         const std::string& name, std::uint16_t port,
                                         std::chrono::seconds age,
                                         std::optional<std::int64_t> runtime_context);
daemon::server::LoadingModel loading_model(const std::string& name,
                                           std::optional<std::uint32_t> pid,
                                           std::chrono::steady_clock::duration age);
daemon::server::UnloadingModel unloading_model(const std::string& name,
                                               std::optional<std::uint32_t> pid,
                                               std::chrono::steady_clock::duration age);

}  // namespace tesmari::test_support
