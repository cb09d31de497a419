#include "cli/doctor/wrapper_script.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace tesmari::cli::doctor {

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string wrapper_script(const std::filesystem::path& owner_home,
                           const std::filesystem::path& program) {
  // The pattern stays outside the quotes so that bash expands it when the script runs.
  return fmt::format(
      "#!/bin/bash\n"
      "export PYTHONPATH=\"$(echo "
      "{}/.local/lib/python*/site-packages)${{PYTHONPATH:+:$PYTHONPATH}}\"\n"
      "exec {} \"$@\"\n",
      shell_quoted(platform::path_bytes(owner_home)), shell_quoted(platform::path_bytes(program)));
}

}  // namespace tesmari::cli::doctor
