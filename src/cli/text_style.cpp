#include "cli/text_style.hpp"

#include "platform/platform.hpp"

namespace tesmari::cli {

std::string styled(std::string_view escape, std::string_view text, Colour colour) {
  if (colour == Colour::Off) return std::string(text);
  std::string out;
  out.reserve(escape.size() + text.size() + 4);
  out.append(escape).append(text).append("\x1b[0m");
  return out;
}

Colour colour_from_env() {
  if (!platform::enable_virtual_terminal_output()) return Colour::Off;
  const auto no_color = platform::get_env("NO_COLOR");
  return no_color && !no_color->empty() ? Colour::Off : Colour::On;
}

std::string dim(std::string_view text, Colour colour) {
  return styled(kDimStyle, text, colour);
}

}  // namespace tesmari::cli
