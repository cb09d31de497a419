// The small grammars of outside text: the log filter, decimal integers, percent
// decoding and query strings.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/server/requests.hpp"
#include "fuzz/fuzz_support.hpp"
#include "net/percent_decode.hpp"
#include "net/query_record.hpp"
#include "util/decimal.hpp"
#include "util/log_filter.hpp"

namespace {
using namespace tesmari;

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal grammars said another way: an optional sign, digits, a value that fits.
template <typename Integer>
std::optional<Integer> reference_decimal(std::string_view text, bool minus_allowed) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || (minus_allowed && digits[0] == '-'))) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return std::nullopt;
  // from_chars takes the minus itself, never a plus.
  const std::string_view number = negative ? text : digits;
  Integer value{};
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

void check_log_filter(std::string_view text) {
  const auto filter = log::LogFilter::parse(text);
  if (!filter) return;
  for (const log::Level level : {log::Level::Trace, log::Level::Info, log::Level::Error}) {
    (void)filter->enabled(level, "tesmari::daemon::proxy");
    (void)filter->enabled(level, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_log_filter(text);

  fuzz::check(util::parse_signed_decimal(text) == reference_decimal<std::int64_t>(text, true),
              "the signed decimal grammar differs from its reference");
  fuzz::check(
      util::parse_unsigned_decimal(text) == reference_decimal<std::uint64_t>(text, false),
      "the unsigned decimal grammar differs from its reference");

  for (const auto plus : {net::PlusIsSpace::No, net::PlusIsSpace::Yes}) {
    fuzz::check(net::percent_decode(text, plus).size() <= text.size(),
                "percent decoding made the text longer");
  }

  (void)net::read_query_record<daemon::server::LogsQuery>(text);
  (void)net::read_query_record<daemon::server::AudioQuery>(text);
  return 0;
}
