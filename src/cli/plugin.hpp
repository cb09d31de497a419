#pragma once
// The `plugin opencode` command: enables, disables or reports the OpenCode plug-in entry
// in OpenCode's configuration file. Needs no daemon.

#include "cli/console.hpp"

namespace tesmari::cli::plugin {

// `enable` and `disable`: the success text and a line feed to the output, exit status 0;
// or the error text and a line feed to the error stream, exit status 1.
int cmd_enable(Console& console);
int cmd_disable(Console& console);

// `status`: one line, always exit status 0:
//   "opencode-tesmari: no OpenCode config found"  no configuration file
//   "opencode-tesmari: enabled ({entry})"         an entry of ours is listed
//   "opencode-tesmari: disabled"                  otherwise
int cmd_status(Console& console);

}  // namespace tesmari::cli::plugin
