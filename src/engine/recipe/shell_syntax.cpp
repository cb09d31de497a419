/*
 * Turns pieces of the syntax tree back into text, and tests whether a word is one bare literal.
 * Messages get a shortened single line, while word_source_text joins the written forms of a word's
 * parts and calls itself for array elements.
 */
#include "engine/recipe/shell_syntax.hpp"

#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {

std::string brief_source(std::string_view text) {
  constexpr std::size_t kBriefCharacters = 80;
  std::string out;
  bool blank = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // A joined line leaves no blank of its own: "ab\" followed by "cd" on the next line gives
    // "abcd".
    if (c == '\\' && at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    // A run of blanks is written only once a further character follows, which drops blanks at both
    // ends.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
    // Stops early on long input. A UTF-8 character takes at most 4 bytes, so more than 320 bytes
    // already hold more than 80 characters and the cut below still applies.
    if (out.size() > 4 * kBriefCharacters) break;
  }
  if (util::code_point_count(out) > kBriefCharacters) {
    out = std::string(util::first_code_points(out, kBriefCharacters)) + "…";
  }
  return out;
}

std::optional<std::string> plain_word_text(const ShellWord& word) {
  // An array word is refused although its parts may be the single literal "NAME=", which is not
  // the whole word.
  if (word.array || word.parts.size() != 1) return std::nullopt;
  const auto* literal = std::get_if<ShellLiteral>(&word.parts.front());
  if (literal == nullptr || literal->quoted) return std::nullopt;
  return literal->text;
}

bool is_plain_word(const ShellWord& word, std::string_view text) {
  const auto plain = plain_word_text(word);
  return plain && *plain == text;
}

std::string word_source_text(const ShellWord& word) {
  std::string text;
  for (const ShellWordPart& part : word.parts) {
    std::visit(util::Overloaded{
                   [&](const ShellLiteral& literal) { text += literal.text; },
                   [&](const ShellParam& param) { text += param.raw; },
                   [&](const ShellSubstitution& substitution) { text += substitution.raw; },
                   [&](const ShellArithmetic& arithmetic) { text += arithmetic.raw; },
               },
               part);
  }
  if (word.array) {
    text += '(';
    for (std::size_t i = 0; i < word.array->size(); ++i) {
      // Elements are joined by one blank, whatever spacing the script had between them.
      if (i > 0) text += ' ';
      text += word_source_text((*word.array)[i]);
    }
    text += ')';
  }
  return text;
}

}  // namespace tesmari::engine::recipe
