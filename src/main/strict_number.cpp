/*
 * Checks the text's form before its range, and wraps that check as a CLI11 validator that also
 * normalises the argument.
 */
#include "main/strict_number.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "util/decimal.hpp"

namespace tesmari::main {

std::expected<std::uint64_t, std::string> parse_strict_unsigned(std::string_view text,
                                                                std::uint64_t max) {
  // Only one plus is dropped: "++5" leaves "+5", which the digit check refuses.
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(fmt::format("'{}' is not a whole number", text));
  }
  const auto value = util::parse_unsigned_decimal(digits);
  if (!value || *value > max) {
    return std::unexpected(fmt::format("{} is not in 0..={}", digits, max));
  }
  return *value;
}

CLI::Validator strict_unsigned(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        const auto number = parse_strict_unsigned(value, max);
        if (!number) return number.error();
        // Leading zeros go too: "+010" becomes "10", which can't be read as octal.
        value = std::to_string(*number);
        // An empty string tells CLI11 that the value passed.
        return {};
      },
      "");
}

}  // namespace tesmari::main
