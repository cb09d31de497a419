#include "cli/recipe_files/recipe_file_name.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "util/debug_quoted.hpp"

namespace tesmari::cli::recipe_files {
namespace {

constexpr std::string_view kExtension = ".toml";

// C0 controls, DEL, and the C1 controls U+0080 to U+009F as UTF-8 writes them.
bool holds_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<std::string> refusal(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return "a recipe name is a file name, not a path";
  }
  if (holds_control_character(name)) return "the name holds a control character";
  if (name == ".") return "\".\" names the recipe folder itself";
  if (name == "..") return "\"..\" names the parent folder";
  if (name.ends_with(kExtension)) {
    const std::string_view stem = name.substr(0, name.size() - kExtension.size());
    const std::string reason = fmt::format("a recipe name is given without \"{}\"", kExtension);
    return stem.empty() ? reason : fmt::format("{}: use '{}'", reason, stem);
  }
  // On Windows "qwen3:8b" would write a stream of the file "qwen3" and "con" a device.
  return platform::file_name_refusal(name);
}

}  // namespace

std::optional<std::string> recipe_name_error(std::string_view name) {
  const auto why = refusal(name);
  if (!why) return std::nullopt;
  // Control characters are shown escaped, so that the error stays one line.
  std::string shown(name);
  if (holds_control_character(name)) {
    const std::string quoted = util::debug_quoted(name);
    shown = quoted.substr(1, quoted.size() - 2);
  }
  return fmt::format("Error: invalid recipe name '{}': {}\n", shown, *why);
}

}  // namespace tesmari::cli::recipe_files
