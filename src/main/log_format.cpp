#include "main/log_format.hpp"

#include <fmt/format.h>

#include "util/control_escape.hpp"
#include "util/time.hpp"

namespace tesmari::main {
namespace {

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::Error:
      return "31";
    case log::Level::Warn:
      return "33";
    case log::Level::Info:
      return "32";
    case log::Level::Debug:
      return "34";
    case log::Level::Trace:
      return "35";
  }
  return "0";
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level,
                            std::string_view target, std::string_view message, Colour colour) {
  std::string line;
  line.reserve(64 + target.size() + message.size());
  const std::string ts = util::rfc3339_micros(time);
  if (colour == Colour::On) {
    line += fmt::format("\x1b[2m{}\x1b[0m \x1b[{}m{}\x1b[0m \x1b[2m{}\x1b[0m\x1b[2m:\x1b[0m ", ts,
                        level_colour(level), log::level_label(level), target);
  } else {
    line += fmt::format("{} {} {}: ", ts, log::level_label(level), target);
  }
  util::append_control_escaped(line, message);
  line += '\n';
  return line;
}

Colour colour_from_env(const char* no_color) {
  return no_color != nullptr && *no_color != '\0' ? Colour::Off : Colour::On;
}

}  // namespace tesmari::main
