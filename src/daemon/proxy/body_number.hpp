#pragma once
// Numbers of a parsed request body. A parsed number is a 64-bit integer or a double, and
// writing one back does not always give the text the client wrote (-0 comes back as 0,
// 1E2 as 100.0, 18446744073709551617 as 1.8446744073709552e+19), while 1e400 has no
// double at all. Such a number stays in the parsed body as its text, held as a binary
// value of a subtype of its own (which no JSON text parses to), and serialize_body writes
// that text back as it came: a rewrite passes on every number it does not change as it
// was written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::proxy {

// The value of the number token `token` (valid JSON number grammar): a 64-bit integer or
// a double when serialize_body writes it back as `token`, otherwise the token kept as
// its text.
nlohmann::json body_number(std::string_view token);

// The text of a number kept as its text; nothing for any other value.
std::optional<std::string_view> kept_number_text(const nlohmann::json& value);

// `value` when it is an integer that fits a signed 64-bit integer, as util::json_i64
// reads one, a number kept as its text included (-0 reads as 0).
std::optional<std::int64_t> body_i64(const nlohmann::json& value);

// Room for the text of any double.
inline constexpr std::size_t kDoubleTextRoom = 64;
// The text serialize_body writes for the finite double `value`, written into `room`.
std::string_view double_text(double value, std::array<char, kDoubleTextRoom>& room);

}  // namespace tesmari::daemon::proxy
