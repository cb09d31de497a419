/*
 * Walks a query string pair by pair, decodes each key, matches it to a described field and hands
 * the decoded value to a callback that stores it by type. The first error ends the walk, and
 * absent required fields are looked for only after all pairs have been read.
 */
#include "net/query_record.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "net/percent_decode.hpp"
#include "util/utf8.hpp"

namespace tesmari::net {

namespace {

// Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or value. UTF-8
// repair comes last, as escapes can yield any bytes.
std::string decode_form_part(std::string_view text) {
  return util::to_valid_utf8(percent_decode(text, PlusIsSpace::Yes));
}

}  // namespace

std::expected<void, std::string> read_query_value(std::string_view text, std::string& out) {
  out = std::string(text);
  return {};
}

std::expected<void, std::string> read_query_value(std::string_view text, std::uint64_t& out) {
  // "limit=" and a bare "limit" both arrive here empty, and are an error for an optional integer
  // too.
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  // One leading plus is accepted; in a query it must come as %2B, since a bare one has become a
  // space.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid digit found in string");
  }
  // With only digits left, the one possible failure is overflow, as for 18446744073709551616.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), out).ec != std::errc()) {
    return std::unexpected("number too large to fit in target type");
  }
  return {};
}

std::expected<void, std::string> read_query_fields(std::optional<std::string_view> query,
                                                   std::span<const FieldShape> fields,
                                                   const QueryFieldReader& read_field) {
  std::vector<bool> seen(fields.size(), false);
  std::string_view rest = query.value_or("");
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = decode_form_part(pair.substr(0, eq));
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const FieldShape& f) { return f.name == key; });
    if (found == fields.end()) continue;
    const auto index = static_cast<std::size_t>(found - fields.begin());
    // Keys are compared decoded, so "a=1&%61=2" is a duplicate.
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    const std::string value =
        eq == std::string_view::npos ? std::string() : decode_form_part(pair.substr(eq + 1));
    // The view points into this loop's own string, so the callback must copy what it keeps.
    if (auto read = read_field(index, value); !read) return read;
  }
  if (const auto missing = first_missing_field(fields, seen)) {
    return std::unexpected(fmt::format("missing field `{}`", *missing));
  }
  return {};
}

}  // namespace tesmari::net
