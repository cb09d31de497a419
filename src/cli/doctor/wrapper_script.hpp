#pragma once
// The bash script that runs a per-user vLLM installation under the system Python for
// another account: it puts the installing user's site-packages folders on PYTHONPATH
// and execs the program. Every path in it is shell-quoted (single quotes unless it is
// made of plain characters only), so no character of a path (a blank, ";", "$", a
// quote, a line feed) can run anything of its own.

#include <filesystem>
#include <string>

namespace tesmari::cli::doctor {

// "#!/bin/bash\n"
// "export PYTHONPATH=\"$(echo HOME/.local/lib/python*/site-packages)${PYTHONPATH:+:$PYTHONPATH}\"\n"
// "exec PROGRAM \"$@\"\n"
std::string wrapper_script(const std::filesystem::path& owner_home,
                           const std::filesystem::path& program);

}  // namespace tesmari::cli::doctor
