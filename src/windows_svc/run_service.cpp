#include "windows_svc/run_service.hpp"

#include <string_view>
#include <utility>

#include "cli/serve/serve.hpp"
#include "config/daemon_config.hpp"
#include "daemon/log_buffer.hpp"
#include "engine/recipe/engine_error.hpp"
#include "main/logging.hpp"
#include "platform/platform.hpp"
#include "util/log.hpp"

namespace tesmari::windows_svc {
namespace {

constexpr std::string_view kTarget = "tesmari::windows_svc";

}  // namespace

boost::asio::awaitable<int> run_service() {
  auto ring = daemon::log_buffer::LogBuffer::create();
  main::init_logging(ring, platform::service_log_path());
  log::info(kTarget, "Tesmari Windows service starting");
  config::DaemonConfig config = config::load_config();
  const auto served = co_await cli::serve::serve(std::move(config), std::move(ring));
  if (!served) {
    log::error(kTarget, "tesmari service error: {}",
               engine::recipe::fmt_engine_error(served.error()));
    co_return static_cast<int>(kDaemonFailedExitCode);
  }
  co_return 0;
}

}  // namespace tesmari::windows_svc
