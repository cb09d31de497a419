#include "main/dispatch.hpp"

#include <cstdio>
#include <string_view>

#include "daemon/log_buffer.hpp"
#include "main/logging.hpp"

namespace tesmari::main {

boost::asio::awaitable<int> dispatch_command(int argc, char** argv) {
  auto ring = daemon::log_buffer::LogBuffer::create();
  init_logging(ring, std::nullopt);
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::puts("tesmari " TESMARI_VERSION);
    co_return 0;
  }
  std::fputs("Usage: tesmari <COMMAND>\n", stderr);
  co_return 2;
}

}  // namespace tesmari::main
