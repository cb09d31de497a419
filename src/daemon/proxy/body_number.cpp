#include "daemon/proxy/body_number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "util/decimal.hpp"
#include "util/json_read.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

// The binary subtype of a number kept as its text.
constexpr std::uint64_t kNumberTextSubtype = 'N';

json kept_number(std::string_view token) {
  return json::binary(std::vector<std::uint8_t>(token.begin(), token.end()), kNumberTextSubtype);
}

// The double a number token with a fraction or an exponent reads as; nothing past the
// double range (either way).
std::optional<double> finite_double(std::string_view token) {
  double number = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

std::string_view double_text(double value, std::array<char, kDoubleTextRoom>& room) {
  // The shortest digits that read back as the same double, laid out as nlohmann's
  // serializer lays them out (1e+20, 100.0, 1.5e-07): the text every parsed double of a
  // body is written with.
  const char* const end = nlohmann::detail::to_chars(room.data(), room.data() + room.size(), value);
  return std::string_view(room.data(), end - room.data());
}

json body_number(std::string_view token) {
  if (token.find_first_of(".eE") == std::string_view::npos) {
    // An integer writes back as its digits, except -0, and is a double past 64 bits.
    if (token.front() == '-') {
      if (const auto number = util::parse_signed_decimal(token); number && token != "-0") {
        return json(*number);
      }
    } else if (const auto number = util::parse_unsigned_decimal(token)) {
      return json(*number);
    }
    return kept_number(token);
  }
  if (const auto number = finite_double(token)) {
    std::array<char, kDoubleTextRoom> room;
    if (double_text(*number, room) == token) return json(*number);
  }
  return kept_number(token);
}

std::optional<std::string_view> kept_number_text(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<std::int64_t> body_i64(const json& value) {
  const auto text = kept_number_text(value);
  // Only integer texts read: a fraction or an exponent form never counts.
  return text ? util::parse_signed_decimal(*text) : util::json_i64(value);
}

}  // namespace tesmari::daemon::proxy
