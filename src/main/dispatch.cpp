#include "main/dispatch.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/log_buffer.hpp"
#include "main/cli.hpp"
#include "main/logging.hpp"
#include "util/overloaded.hpp"

namespace tesmari::main {
namespace {

using boost::asio::awaitable;

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The answer of a command whose body this build does not have.
awaitable<int> not_available(std::string word) {
  write_all(stderr, fmt::format("Error: {} is not available in this build\n", word));
  co_return 1;
}

// The one place that maps each command to the code that carries it out. Every branch
// returns the process exit status: 0 when the command finished, 1 after its error.
awaitable<int> run_command(Command command) {
  using namespace commands;
  return std::visit(util::Overloaded{
                        [](Serve) { return not_available("serve"); },
                        [](Run) { return not_available("run"); },
                        [](Models) { return not_available("models"); },
                        [](Ps) { return not_available("ps"); },
                        [](Status) { return not_available("status"); },
                        [](Reload) { return not_available("reload"); },
                        [](Stop) { return not_available("stop"); },
                        [](Up) { return not_available("up"); },
                        [](Down) { return not_available("down"); },
                        [](Debug) { return not_available("debug"); },
                        [](AutoEvict) { return not_available("auto-evict"); },
                        [](Show) { return not_available("show"); },
                        [](Pull) { return not_available("pull"); },
                        [](Add) { return not_available("add"); },
                        [](Cp) { return not_available("cp"); },
                        [](Pick) { return not_available("pick"); },
                        [](Rm) { return not_available("rm"); },
                        [](Doctor) { return not_available("doctor"); },
                        [](Plugin) { return not_available("plugin opencode"); },
                        [](Gui) { return not_available("gui"); },
                        [](Logs) { return not_available("logs"); },
                    },
                    std::move(command));
}

}  // namespace

awaitable<int> dispatch_command(int argc, char** argv) {
  // The ring and the log output exist before the parse, so that even a usage error
  // happens with logging in place.
  auto ring = daemon::log_buffer::LogBuffer::create();
  init_logging(ring, std::nullopt);
  auto cli = Cli::parse(std::vector<std::string>(argv, argv + argc));
  if (!cli) {
    const ParseExit& exit = cli.error();
    write_all(exit.status == ParseExit::kHelpStatus ? stdout : stderr, exit.text);
    co_return exit.status;
  }
  co_return co_await run_command(std::move(cli->command));
}

}  // namespace tesmari::main
