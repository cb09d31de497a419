/*
 * Reduces page URLs and model names to comparable token lists by cutting text off in a fixed
 * order. Both entry points take the last path segment, lower-case it, strip known suffixes, trim a
 * trailing size and split the rest at "-". The order matters: "qwen2.5-vl-7b-instruct" shows its
 * size only once "-instruct" is gone, and then gives qwen2.5 and vl.
 */
#include "hf/doc_links/name_tokens.hpp"

#include <charconv>

#include "util/unicode_case.hpp"

namespace tesmari::hf::doc_links {
namespace {

// A decimal number with optional sign, fraction and exponent, or inf, infinity or nan
// in any letter case.
bool is_number_text(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  // from_chars also reads "nan(...)", which is no number here, and takes no sign itself.
  if (text.empty() || text.front() == '+' || text.front() == '-' || text.contains('(')) {
    return false;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "7x" is no number. A value too large for a double still
  // has the form of one and counts.
  return end == text.data() + text.size() &&
         (error == std::errc() || error == std::errc::result_out_of_range);
}

std::string_view last_segment(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Empty pieces are skipped, so "a--b" gives a and b, and an empty name gives no tokens.
std::vector<std::string> tokens(std::string_view name) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('-', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) pieces.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::string strip_suffixes(std::string_view text, std::span<const std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  }
  return std::string(text);
}

std::string_view trim_size_suffix(std::string_view text) {
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos || !text.ends_with('b')) return text;
  // In "qwen2.5-7b" the dash is at 7 and the size is 10, which leaves one character, "7". The
  // final "b" lies after the dash, so the length cannot drop below zero; "model-b" gives an empty
  // text, which is no number.
  const std::string_view size = text.substr(dash + 1, text.size() - dash - 2);
  return is_number_text(size) ? text.substr(0, dash) : text;
}

std::vector<std::string> page_key(std::string_view url) {
  // A URL that ends in "/" has an empty last segment and so an empty key.
  std::string_view segment = last_segment(url);
  while (segment.ends_with(".html")) segment.remove_suffix(5);
  std::string name = util::to_lower_full(segment);
  // 11 is the length of "how-to-run-".
  if (name.starts_with("how-to-run-")) name.erase(0, 11);
  name = strip_suffixes(name, kPageNameSuffixes);
  return tokens(trim_size_suffix(name));
}

std::vector<std::string> normalise_model_name(std::string_view model) {
  // The string is kept in a variable because trim_size_suffix returns a view into it, which tokens
  // then copies from.
  const std::string name =
      strip_suffixes(util::to_lower_full(last_segment(model)), kModelNameSuffixes);
  return tokens(trim_size_suffix(name));
}

}  // namespace tesmari::hf::doc_links
