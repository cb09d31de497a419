/*
 * Finds the weight format in a lower-cased model text by plain substring search. The table of
 * named formats is tried first and the GGUF token only when no name matches, so a text with both
 * "awq" and "q4" is AWQ.
 */
#include "cli/pick/quantisation.hpp"

#include <array>

#include "util/ascii_digit.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::cli::pick {
namespace {

// `contained` is matched against lower-cased text and must be lower case itself. A text that holds
// another must stand before it: "nvfp4" also contains "fp4".
struct NamedFormat {
  std::string_view contained;
  std::string_view label;
  double bits;
};

// Tried in order; the first contained text wins.
constexpr std::array kNamedFormats{
    NamedFormat{"bf16", "BF16", 16}, NamedFormat{"fp16", "FP16", 16},  NamedFormat{"fp8", "FP8", 8},
    NamedFormat{"f8", "FP8", 8},     NamedFormat{"nvfp4", "NVFP4", 4}, NamedFormat{"fp4", "FP4", 4},
    NamedFormat{"awq", "AWQ", 4},
};

bool is_token_char(char c) {
  return util::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The text from the first "q" that a digit follows, over letters, digits and "_".
std::optional<std::string_view> gguf_token(std::string_view lowered) {
  // The bound leaves room for the character after the "q". In "qwen3-q8_0" the first "q" is passed
  // over because "w" follows, and the token is "q8_0".
  for (std::size_t at = 0; at + 1 < lowered.size(); ++at) {
    if (lowered[at] != 'q' || !util::is_ascii_digit(lowered[at + 1])) continue;
    std::size_t end = at + 1;
    while (end < lowered.size() && is_token_char(lowered[end])) ++end;
    return lowered.substr(at, end - at);
  }
  return std::nullopt;
}

}  // namespace

bool contains_k(std::string_view token) {
  return token.find('k') != std::string_view::npos;
}

std::optional<Quantisation> quantisation_of(std::string_view lowered) {
  for (const NamedFormat& format : kNamedFormats) {
    if (lowered.find(format.contained) != std::string_view::npos) {
      return Quantisation{std::string(format.label), format.bits};
    }
  }
  const auto token = gguf_token(lowered);
  if (!token) return std::nullopt;
  // The token has at least two characters and the second is a digit, as gguf_token ensures. Later
  // digits do not count.
  double bits = (*token)[1] - '0';
  if (contains_k(*token)) {
    bits += 0.5;
  } else if (token->find("xl") != std::string_view::npos) {
    bits += 0.4;
  }
  return Quantisation{util::to_upper_full(*token), bits};
}

}  // namespace tesmari::cli::pick
