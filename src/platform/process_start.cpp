#include "platform/process_start.hpp"

#include <optional>
#include <utility>

#include "platform/start_thread.hpp"

namespace tesmari::platform {
namespace asio = boost::asio;

asio::awaitable<std::expected<ChildProcess, SpawnError>> ChildProcess::spawn(
    asio::any_io_executor executor, SpawnRequest request) {
  // The caller's frame stays suspended until the job has run, so the job may fill it.
  std::optional<std::expected<ChildProcess, SpawnError>> started;
  co_await on_start_thread([&] { started.emplace(start_child(executor, request)); });
  co_return std::move(*started);
}

asio::awaitable<std::expected<void, SpawnError>> spawn_detached(std::filesystem::path program) {
  std::optional<std::expected<void, SpawnError>> started;
  co_await on_start_thread([&] { started.emplace(start_detached(program)); });
  co_return std::move(*started);
}

}  // namespace tesmari::platform
