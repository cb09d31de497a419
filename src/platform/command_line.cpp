#include "platform/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tesmari::platform {
namespace {

// The characters that cmd cannot carry in a command line as they are, named for an
// error. cmd expands a % even inside double quotes, and the forms said to keep one
// literal are read differently by different cmd implementations, so none is passed.
std::optional<std::string_view> uncarried(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "a NUL character";
  if (text.find_first_of("\r\n") != std::string_view::npos) return "a line break";
  if (text.find('%') != std::string_view::npos) return "a % sign, which cmd.exe expands";
  return std::nullopt;
}

// `text` in double quotes as an error shows it, line breaks and NUL escaped.
std::string shown(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One parameter of a batch command: see batch_command.
void append_batch_parameter(std::string& line, std::string_view text) {
  line += '"';
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 : backslashes, '\\');
    backslashes = 0;
    if (c == '"') {
      line += "\"\"";
    } else {
      line += c;
    }
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool is_batch_file(std::string_view program) {
  const std::size_t name_start = program.find_last_of("\\/") + 1;  // npos + 1 is 0
  std::string_view name = program.substr(name_start);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".bat" || extension == ".cmd";
}

std::expected<std::string, std::string> batch_command(std::string_view batch,
                                                      std::span<const std::string> args) {
  if (const auto what = uncarried(batch)) {
    return std::unexpected("the batch file's path " + shown(batch) + " holds " +
                           std::string(*what));
  }
  for (const std::string& arg : args) {
    if (const auto what = uncarried(arg)) {
      return std::unexpected("the argument " + shown(arg) +
                             " cannot be passed to a batch file: it holds " + std::string(*what));
    }
  }
  std::string line = "\"";
  append_batch_parameter(line, batch);
  for (const std::string& arg : args) {
    line += ' ';
    append_batch_parameter(line, arg);
  }
  return line + "\"";
}

}  // namespace tesmari::platform
