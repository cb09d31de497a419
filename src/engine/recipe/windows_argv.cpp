#include "engine/recipe/windows_argv.hpp"

namespace tesmari::engine::recipe {

std::vector<std::string> windows_argv(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t at = 0; at < line.size();) {
    const char c = line[at];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) args.push_back(std::move(current));
      current.clear();
      in_word = false;
      ++at;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++at;
        }
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        current += '"';
        at += 2;
        continue;
      }
      quoted = !quoted;
      ++at;
      continue;
    }
    current += c;
    ++at;
  }
  if (in_word) args.push_back(std::move(current));
  return args;
}

}  // namespace tesmari::engine::recipe
