#pragma once
// The colours of the doctor's report. Unlike the other client commands, the doctor
// colours only when standard output is a terminal, so that its report piped into a file
// or another program holds no escape bytes.

#include <string>
#include <string_view>

#include "cli/doctor/check_row.hpp"
#include "cli/text_style.hpp"

namespace tesmari::cli::doctor {

// On when standard output is a terminal that carries out escape sequences; no
// environment variable is consulted.
Colour report_colour();

std::string red(std::string_view text, Colour colour);
std::string green(std::string_view text, Colour colour);
std::string yellow(std::string_view text, Colour colour);
std::string bold(std::string_view text, Colour colour);

// "[ok]" in green, "[!!]" in yellow, "[FAIL]" in red.
std::string level_tag(CheckLevel level, Colour colour);

}  // namespace tesmari::cli::doctor
