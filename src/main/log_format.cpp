#include "main/log_format.hpp"

#include <fmt/format.h>

#include "util/time.hpp"

namespace tesmari::main {
namespace {

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::Error: return "31";
    case log::Level::Warn: return "33";
    case log::Level::Info: return "32";
    case log::Level::Debug: return "34";
    case log::Level::Trace: return "35";
  }
  return "0";
}

void append_escaped(std::string& out, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // A C1 control character (U+0080 to U+009F) in UTF-8.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(message[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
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
  append_escaped(line, message);
  line += '\n';
  return line;
}

Colour colour_from_env(const char* no_color) {
  return no_color != nullptr && *no_color != '\0' ? Colour::Off : Colour::On;
}

}  // namespace tesmari::main
