/*
 * Starts a back-end and ties its output to the object that represents it. The spawned child gives
 * up its output pipes, each pipe goes to a detached pump task, and the key slot and drain are
 * shared between those tasks and the returned BackendProcess. The pumps can thus run on while the
 * object is moved, and the queries read what they have captured so far.
 */
#include "engine/process/backend_process.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace tesmari::engine::process {
namespace asio = boost::asio;

std::optional<std::uint32_t> BackendProcess::pid() const {
  return child.id();
}

bool BackendProcess::has_exited() const {
  auto state = child.try_wait();
  // Two layers: a failed query counts as exited, and a successful one counts only when it carries
  // an exit status.
  return !state || state->has_value();
}

std::optional<std::string> BackendProcess::api_key() const {
  return api_key_slot->get();
}

std::optional<std::string> BackendProcess::bearer_header() const {
  if (recipe.backend != recipe::BackendKind::UnslothStudio) return std::nullopt;
  // The key is copied once, so the test and the header use the same value even if a pump replaces
  // it meanwhile.
  const auto key = api_key();
  if (!key) return std::nullopt;
  return fmt::format("Bearer {}", *key);
}

asio::awaitable<std::expected<BackendProcess, platform::SpawnError>> start_backend_process(
    recipe::Recipe recipe, const BackendCommand& command, std::string host, std::uint16_t port,
    std::shared_ptr<OutputLineSink> sink, OutputCapture capture) {
  const auto executor = co_await asio::this_coro::executor;
  platform::SpawnRequest request;
  request.program = command.program;
  request.args = command.args;
  request.env = command.env;
  request.output =
      capture == OutputCapture::Piped ? platform::OutputMode::Pipe : platform::OutputMode::Inherit;
  auto child = co_await platform::ChildProcess::spawn(executor, std::move(request));
  if (!child) co_return std::unexpected(child.error());

  // Decided here because recipe is moved into the result at the end.
  const ApiKeySearch search =
      recipe.backend == recipe::BackendKind::UnslothStudio ? ApiKeySearch::On : ApiKeySearch::Off;
  auto slot = std::make_shared<ApiKeySlot>();
  std::shared_ptr<OutputDrain> drain;
  // The pipes must be taken before the child is moved into the result.
  std::pair<std::optional<platform::OutputPipe>, OutputStream> streams[] = {
      {child->take_stdout(), OutputStream::Stdout}, {child->take_stderr(), OutputStream::Stderr}};
  for (auto& [pipe, stream] : streams) {
    if (!pipe) continue;
    // Created with the first pipe, so the drain stays null for inherited output and
    // wait_output_drained has nothing to wait for.
    if (!drain) drain = std::make_shared<OutputDrain>();
    // Registered before the task is spawned, so the drain counts the pump even if it has not run
    // yet.
    drain->pump_started();
    asio::co_spawn(executor, pump_output(std::move(*pipe), slot, sink, search, stream, drain),
                   asio::detached);
  }
  co_return BackendProcess{std::move(recipe), std::move(host),   std::chrono::steady_clock::now(),
                           std::move(slot),   std::move(*child), port,
                           std::move(drain)};
}

asio::awaitable<void> wait_output_drained(const BackendProcess& process,
                                          std::chrono::milliseconds limit) {
  if (process.output_drain) co_await wait_drained(*process.output_drain, limit);
}

std::string describe_pid(std::optional<std::uint32_t> pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

}  // namespace tesmari::engine::process
