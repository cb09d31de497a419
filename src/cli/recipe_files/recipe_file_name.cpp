#include "cli/recipe_files/recipe_file_name.hpp"

#include <fmt/format.h>

namespace tesmari::cli::recipe_files {

std::optional<std::string> recipe_name_error(std::string_view name) {
  const char* why = nullptr;
  if (name.empty()) {
    why = "the name is empty";
  } else if (name.find_first_of("/\\") != std::string_view::npos) {
    why = "a recipe name is a file name, not a path";
  } else if (name.find('\0') != std::string_view::npos) {
    why = "the name holds a NUL character";
  } else if (name == "..") {
    why = "\"..\" names the parent folder";
  }
  if (why == nullptr) return std::nullopt;
  return fmt::format("Error: invalid recipe name '{}': {}\n", name, why);
}

}  // namespace tesmari::cli::recipe_files
