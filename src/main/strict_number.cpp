#include "main/strict_number.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace tesmari::main {

std::expected<std::uint64_t, std::string> parse_strict_unsigned(std::string_view text,
                                                                std::uint64_t max) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) {
    return std::unexpected(fmt::format("'{}' is not a whole number", text));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range || value > max) {
    return std::unexpected(fmt::format("{} is not in 0..={}", digits, max));
  }
  return value;
}

CLI::Validator strict_unsigned(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        const auto number = parse_strict_unsigned(value, max);
        if (!number) return number.error();
        value = std::to_string(*number);
        return {};
      },
      "");
}

}  // namespace tesmari::main
