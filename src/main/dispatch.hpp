#pragma once
// The console run's command dispatch: creates the log ring, installs logging, parses
// the command line and carries out exactly one command.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tesmari::main {

// `args` are the program's arguments in UTF-8, its path first. Returns the process exit
// status: 0 after a command that finished normally, 1 after a command printed its error.
// Help, version and usage errors end the process inside.
boost::asio::awaitable<int> dispatch_command(std::vector<std::string> args);

}  // namespace tesmari::main
