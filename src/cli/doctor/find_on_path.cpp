/*
 * Hands the search to the runtime configuration's PATH lookup, asking for regular files.
 */
#include "cli/doctor/find_on_path.hpp"

#include "config/runtime.hpp"

namespace tesmari::cli::doctor {

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  return config::find_in_path(name, config::PathMatch::RegularFile);
}

}  // namespace tesmari::cli::doctor
