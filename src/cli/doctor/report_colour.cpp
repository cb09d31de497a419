#include "cli/doctor/report_colour.hpp"

#include "platform/platform.hpp"

namespace tesmari::cli::doctor {
namespace {

constexpr std::string_view kBoldStyle = "\x1b[1m";

}  // namespace

Colour report_colour() {
  return platform::stdout_is_terminal() && platform::enable_virtual_terminal_output()
             ? Colour::On
             : Colour::Off;
}

std::string red(std::string_view text, Colour colour) {
  return styled(kRedStyle, text, colour);
}

std::string green(std::string_view text, Colour colour) {
  return styled(kGreenStyle, text, colour);
}

std::string yellow(std::string_view text, Colour colour) {
  return styled(kYellowStyle, text, colour);
}

std::string bold(std::string_view text, Colour colour) {
  return styled(kBoldStyle, text, colour);
}

std::string level_tag(CheckLevel level, Colour colour) {
  switch (level) {
    case CheckLevel::Ok:
      return green("[ok]", colour);
    case CheckLevel::Warn:
      return yellow("[!!]", colour);
    case CheckLevel::Fail:
      return red("[FAIL]", colour);
  }
  return red("[FAIL]", colour);
}

}  // namespace tesmari::cli::doctor
