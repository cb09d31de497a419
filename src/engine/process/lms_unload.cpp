#include "engine/process/lms_unload.hpp"

#include "engine/process/tool_runner.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {

boost::asio::awaitable<void> run_lms_unload(std::string program, std::string model) {
  log::info("tesmari::engine::process", "Unloading LM Studio model {}", model);
  std::vector<std::string> args{"unload", std::move(model)};
  co_await run_tool(std::move(program), std::move(args), std::nullopt);
}

}  // namespace tesmari::engine::process
