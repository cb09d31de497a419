#include "engine/recipe/simple_commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tesmari::engine::recipe {
namespace {

constexpr std::array<std::string_view, 7> kControlOperators = {"&", "&&", "|", "||",
                                                               ";", ";;", "|&"};
constexpr std::array<std::string_view, 8> kKeywords = {"if",    "then",  "elif", "else",
                                                       "while", "until", "do",   "!"};
constexpr std::array<std::string_view, 13> kMentionCommands = {
    "echo", "printf", "test",  "[",     "[[",      "which", "type",
    "hash", "kill",   "pkill", "pgrep", "killall", "grep"};
// Redirection operators, longest first so that the longest one that fits is taken.
constexpr std::array<std::string_view, 11> kRedirections = {"&>>", "<<<", ">>", ">|", ">&", "<<",
                                                            "<&",  "<>",  "&>", ">",  "<"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::ranges::find(table, word) != table.end();
}

// The length of the redirection operator that `word` begins with (after an optional
// file number); 0 when it begins with none.
std::size_t redirection_length(const ShellWord& word) {
  const std::string_view text = std::string_view(word.text).substr(0, word.unquoted_prefix);
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) return 0;
  const std::string_view rest = text.substr(digits);
  if (rest.starts_with("<(") || rest.starts_with(">(")) return 0;  // process substitution
  for (const std::string_view op : kRedirections) {
    if (rest.starts_with(op) && (digits == 0 || op.front() != '&')) return digits + op.size();
  }
  return 0;
}

// Whether the command's first word, past the keywords that may stand before it, names a
// program only to look at it.
bool only_mentions(std::span<const std::string> command) {
  const auto first = std::ranges::find_if_not(
      command, [](const std::string& word) { return is_one_of(kKeywords, word); });
  return first != command.end() && is_one_of(kMentionCommands, *first);
}

}  // namespace

std::vector<std::vector<std::string>> simple_commands(std::span<const ShellWord> words) {
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> command;
  const auto finish_command = [&] {
    if (!command.empty() && !only_mentions(command)) commands.push_back(std::move(command));
    command.clear();
  };
  for (std::size_t at = 0; at < words.size(); ++at) {
    const ShellWord& word = words[at];
    if (word.is_unquoted() && is_one_of(kControlOperators, word.text)) {
      finish_command();
    } else if (const std::size_t length = redirection_length(word)) {
      if (length == word.text.size()) ++at;  // the target is the next word
    } else if (word.is_unquoted() && word.text.ends_with(';')) {
      const std::size_t kept = word.text.find_last_not_of(';');
      if (kept != std::string::npos) command.push_back(word.text.substr(0, kept + 1));
      finish_command();
    } else {
      command.push_back(word.text);
    }
  }
  finish_command();
  return commands;
}

}  // namespace tesmari::engine::recipe
