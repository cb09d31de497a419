#include "config/switches.hpp"

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "platform/file_system.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"
#include "util/toml/record.hpp"
#include "util/utf8.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {

enum class LineKind : std::uint8_t { Plain, DaemonHeader, OtherHeader };

// Lines end at a line feed; a carriage return directly before it goes with it. After a
// final line feed there is no further line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline == std::string_view::npos) {
      lines.emplace_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// The index of the first "]" of a header outside quoted key parts.
std::size_t closing_bracket(std::string_view header) {
  char quote = 0;
  for (std::size_t i = 1; i < header.size(); ++i) {
    const char c = header[i];
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// A table header "[name]" (blanks around the name and a trailing comment allowed) or
// an array-of-tables header "[[name]]", which always starts another section.
LineKind classify(std::string_view line) {
  const std::string_view text = util::trim_white_space(line);
  if (!text.starts_with('[')) return LineKind::Plain;
  if (text.starts_with("[[")) return LineKind::OtherHeader;
  const std::size_t close = closing_bracket(text);
  if (close == std::string_view::npos) return LineKind::Plain;
  const std::string_view rest = util::trim_white_space(text.substr(close + 1));
  if (!rest.empty() && !rest.starts_with('#')) return LineKind::Plain;
  return util::trim_white_space(text.substr(1, close - 1)) == "daemon" ? LineKind::DaemonHeader
                                                                       : LineKind::OtherHeader;
}

// Whether the line assigns `key` itself (bare or quoted), not a longer key.
bool assigns_key(std::string_view line, std::string_view key) {
  const std::string_view text = util::trim_white_space(line);
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view name = util::trim_white_space(text.substr(0, equals));
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
      name.back() == name.front()) {
    name = name.substr(1, name.size() - 2);
  }
  return name == key;
}

std::expected<void, std::string> persist(std::string_view key, bool value) {
  return persist_daemon_switch(config_dir(), key, value);
}

}  // namespace

std::expected<void, std::string> set_verbose(bool value) {
  return persist("verbose", value);
}
std::expected<void, std::string> set_auto_load(bool value) {
  return persist("auto_load", value);
}
std::expected<void, std::string> set_auto_evict(bool value) {
  return persist("auto_evict", value);
}

std::expected<void, std::string> persist_daemon_switch(const std::optional<fs::path>& dir,
                                                       std::string_view key, bool value) {
  if (!dir) return std::unexpected("could not resolve user config path");
  const fs::path file = *dir / "config.toml";
  // The lines are edited without the byte order mark a Windows editor may have put
  // before the first one, and the file keeps it.
  util::EditableText original;
  std::error_code ec;
  if (fs::exists(platform::status(file, ec))) {
    auto read = util::read_editable_text_file(file);
    if (!read) return std::unexpected(read.error().message());
    original = std::move(*read);
  }
  platform::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string edited = edit_daemon_bool(original.text, key, value);
  if (util::toml::parse_document(original.text) && !util::toml::parse_document(edited)) {
    return std::unexpected(
        fmt::format("setting {} would leave {} unparsable, so it was left unchanged", key,
                    util::path_text(file)));
  }
  if (auto write_error =
          util::write_file_atomically(file, util::text_file_bytes(edited, original.mark))) {
    return std::unexpected(write_error.message());
  }
  return {};
}

std::string edit_daemon_bool(std::string_view text, std::string_view key, bool value) {
  std::vector<std::string> lines = split_lines(text);
  std::string switch_line = fmt::format("{} = {}", key, value);
  std::optional<std::size_t> first_daemon_header;
  bool in_daemon = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineKind kind = classify(lines[i]);
    if (kind != LineKind::Plain) {
      in_daemon = kind == LineKind::DaemonHeader;
      if (in_daemon && !first_daemon_header) first_daemon_header = i;
    } else if (in_daemon && assigns_key(lines[i], key)) {
      lines[i] = std::move(switch_line);
      return join_lines(lines, text);
    }
  }
  if (first_daemon_header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*first_daemon_header + 1),
                 std::move(switch_line));
  } else {
    if (!lines.empty() && !util::is_blank(lines.back())) lines.emplace_back();
    lines.emplace_back("[daemon]");
    lines.push_back(std::move(switch_line));
  }
  return join_lines(lines, text);
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view original) {
  std::string joined = fmt::format("{}", fmt::join(lines, "\n"));
  if (util::is_blank(original) || original.ends_with('\n')) joined += '\n';
  return joined;
}

}  // namespace tesmari::config
