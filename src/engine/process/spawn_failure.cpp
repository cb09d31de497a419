#include "engine/process/spawn_failure.hpp"

#include <fmt/format.h>

namespace tesmari::engine::process {

std::string spawn_failure_hint(std::string_view display_name, const platform::SpawnError& error) {
  const std::string sentence =
      error.kind == platform::SpawnErrorKind::PermissionDenied
          ? fmt::format("{} was found but the service user lacks permission to run it",
                        display_name)
          : fmt::format("{} is not installed or not in the service PATH", display_name);
  return fmt::format("{}\n\nRun `tesmari doctor` to diagnose or `tesmari doctor --fix` to resolve.",
                     sentence);
}

SpawnFailed spawn_failed(std::string_view what, const platform::SpawnError& error,
                         std::string_view display_name) {
  return SpawnFailed{
      fmt::format("{}: {}\n\n{}", what, error.message, spawn_failure_hint(display_name, error))};
}

}  // namespace tesmari::engine::process
