/*
 * Builds the printable form of a launch command or of one environment value, with hub tokens
 * masked. display_command first gathers the token texts from the given variables and the process
 * environment. It then masks an argument either by its position or name, which works for a token
 * found nowhere else, or by searching it for the gathered texts.
 */
#include "engine/recipe/command_display.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/recipe/hf_token_env.hpp"
#include "util/env.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

constexpr std::string_view kTokenFlag = "--hf-token";
constexpr const char* kTokenVariables[] = {kHfTokenVariable, kHubTokenVariable};

// The token texts to hide, longest first so that a token holding another is masked whole.
std::vector<std::string> known_tokens(const EnvMap& env) {
  std::vector<std::string> tokens;
  const auto add = [&](std::string_view value) {
    // Trimmed because a value ending in a line break would not be found in an argument holding the
    // bare token. An empty text must stay out: mask_occurrences would match it at every position.
    const std::string_view token = util::trim_white_space(value);
    if (!token.empty()) tokens.emplace_back(token);
  };
  for (const char* name : kTokenVariables) {
    if (const auto entry = env.find(name); entry != env.end()) add(entry->second);
    if (const auto value = util::env_text(name)) add(*value);
  }
  // With "ab" ahead of "abcd", the text "abcd" would become "****cd" and show the end of the
  // longer token.
  std::sort(tokens.begin(), tokens.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return tokens;
}

std::string mask_occurrences(std::string text, const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    // The search resumes behind the inserted mask, so a token made of asterisks cannot match its
    // own replacement forever.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + kMaskedSecret.size())) {
      text.replace(at, token.size(), kMaskedSecret);
    }
  }
  return text;
}

// "NAME=" of an argument that carries a token in its value part, else nothing.
std::optional<std::string_view> token_assignment_head(std::string_view arg) {
  // The first "=" splits, so "HF_TOKEN=a=b" loses all of "a=b". The result points into `arg`.
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = arg.substr(0, equals);
  if (name != kTokenFlag && !is_hub_token_variable(name)) return std::nullopt;
  return arg.substr(0, equals + 1);
}

}  // namespace

std::string display_env_value(std::string_view name, std::string_view value) {
  return std::string(is_hub_token_variable(name) ? kMaskedSecret : value);
}

std::string display_command(const LaunchCommand& command, const EnvMap& env) {
  const std::vector<std::string> tokens = known_tokens(env);
  std::string text = mask_occurrences(command.program, tokens);
  bool after_token_flag = false;
  for (const std::string& arg : command.args) {
    text += ' ';
    if (after_token_flag) {
      text += kMaskedSecret;
    } else if (const auto head = token_assignment_head(arg)) {
      text.append(*head).append(kMaskedSecret);
    } else {
      text += mask_occurrences(arg, tokens);
    }
    after_token_flag = arg == kTokenFlag;
  }
  return text;
}

}  // namespace tesmari::engine::recipe
