#include "engine/recipe/shell_words.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {
namespace {

bool is_plain_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._/:=-").find(c) != std::string_view::npos;
}

// The characters a backslash escapes inside double quotes.
bool is_escaped_in_double_quotes(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`';
}

}  // namespace

std::vector<ShellWord> shell_words(std::string_view text) {
  std::vector<ShellWord> words;
  ShellWord word;
  bool in_single = false;
  bool in_double = false;
  bool quote_met = false;  // in the current word
  const auto finish_word = [&] {
    if (!word.text.empty()) words.push_back(std::move(word));
    word = ShellWord();
    quote_met = false;
  };
  const auto append = [&](char c) {
    word.text += c;
    if (!quote_met) word.unquoted_prefix = word.text.size();
  };
  // Only ASCII characters steer the walk, and UTF-8 never uses ASCII bytes inside a
  // multi-byte character, so walking bytes walks characters.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c == ' ' || c == '\t') && !in_single && !in_double) {
      finish_word();
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
      quote_met = true;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
      quote_met = true;
    } else if (c == '\\' && in_double && at + 1 < text.size() &&
               is_escaped_in_double_quotes(text[at + 1])) {
      append(text[++at]);
    } else {
      append(c);
    }
  }
  finish_word();
  return words;
}

std::vector<std::string> shell_split(std::string_view text) {
  std::vector<std::string> texts;
  for (ShellWord& word : shell_words(text)) texts.push_back(std::move(word.text));
  return texts;
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  if (std::all_of(word.begin(), word.end(), is_plain_word_char)) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tesmari::engine::recipe
