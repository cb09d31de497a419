#include "util/decimal.hpp"

#include <charconv>

namespace tesmari::util {
namespace {

bool all_digits(std::string_view text) noexcept {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Number>
std::optional<Number> convert(std::string_view text) noexcept {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) noexcept {
  const bool sign = text.starts_with('+') || text.starts_with('-');
  if (!all_digits(text.substr(sign ? 1 : 0))) return std::nullopt;
  // `from_chars` takes a "-" but no "+".
  return convert<std::int64_t>(text.starts_with('+') ? text.substr(1) : text);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  return convert<std::uint64_t>(text);
}

}  // namespace tesmari::util
