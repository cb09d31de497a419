#include "platform/windows_file_name.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tesmari::platform {
namespace {

constexpr std::string_view kReservedCharacters = "<>:\"|?*";

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_upper, ascii_upper);
}

// Whether `stem` names a device: the three-letter names, the console's input and output
// buffers, and COM or LPT followed by a digit 1 to 9 or by a superscript one, two or three
// (UTF-8), which Windows also reserves.
bool is_device_name(std::string_view stem) {
  constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::any_of(
          kPlain, [&](std::string_view d) { return equals_ignoring_ascii_case(stem, d); })) {
    return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         std::ranges::find(kSuperscripts, number) != kSuperscripts.end();
}

// The part of a name that Windows compares with the device names: up to the first dot,
// without the spaces before it ("nul .txt" is the device too).
std::string_view device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  return stem;
}

}  // namespace

std::optional<std::string> windows_file_name_refusal(std::string_view name) {
  if (const auto at = name.find_first_of(kReservedCharacters); at != std::string_view::npos) {
    return fmt::format("a file name on Windows cannot hold '{}'", name[at]);
  }
  if (name.ends_with('.')) return "a file name on Windows cannot end in a dot";
  if (name.ends_with(' ')) return "a file name on Windows cannot end in a space";
  if (const std::string_view stem = device_stem(name); is_device_name(stem)) {
    return fmt::format("\"{}\" is a device name on Windows", stem);
  }
  return std::nullopt;
}

}  // namespace tesmari::platform
