#include "util/utf8.hpp"

#include <cstdint>

namespace tesmari::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequenceRule {
  std::size_t length = 0;  // 0: the byte cannot start a sequence
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
};

// The well-formed byte sequences of the Unicode standard (table 3-7).
SequenceRule rule_for(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// The length of the valid sequence at the start of `rest`, or 0 with `consumed` set to
// the bytes of its maximal invalid prefix.
std::size_t valid_sequence(std::string_view rest, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const SequenceRule rule = rule_for(byte(0));
  consumed = 1;
  if (rule.length == 0) return 0;
  if (rest.size() < 2 || byte(1) < rule.second_min || byte(1) > rule.second_max) return 0;
  for (std::size_t i = 2; i < rule.length; ++i) {
    consumed = i;
    if (i >= rest.size() || byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return rule.length;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t consumed = 0;
    if (const std::size_t length = valid_sequence(bytes.substr(i), consumed)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

}  // namespace tesmari::util
