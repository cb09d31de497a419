#include "cli/doctor/wrapper_script.hpp"

#include <fmt/format.h>

#include "engine/recipe/shell_quote.hpp"
#include "platform/platform.hpp"

namespace tesmari::cli::doctor {

std::string wrapper_script(const std::filesystem::path& owner_home,
                           const std::filesystem::path& program) {
  using engine::recipe::shell_quote;
  // The pattern stays outside the quotes so that bash expands it when the script runs.
  return fmt::format(
      "#!/bin/bash\n"
      "export PYTHONPATH=\"$(echo {}/.local/lib/python*/site-packages)"
      "${{PYTHONPATH:+:$PYTHONPATH}}\"\n"
      "exec {} \"$@\"\n",
      shell_quote(platform::path_bytes(owner_home)), shell_quote(platform::path_bytes(program)));
}

}  // namespace tesmari::cli::doctor
