#pragma once
// Persisting the daemon's three run-time switches (auto_load, auto_evict, verbose) into
// the user "config.toml" by a line-oriented edit of its text: every other line stays as
// it was, while all line endings become a single line feed. A UTF-8 byte order mark at
// the start of the file is set aside for the edit and kept.
//
// No lock: two changes at the same moment can lose one of them on disk, but the file is
// always replaced whole (through a temporary file), never left half written. Blocking
// file I/O on the calling thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::config {

// Each writes "{key} = true|false" into the [daemon] table of config_dir()/config.toml.
// Errors are display texts: "could not resolve user config path" without a
// configuration directory, else the system's message of the failed read, directory
// creation or write, or a refusal when the edit would make a parsing file unparsable.
// A failed call leaves the file as it was.
std::expected<void, std::string> set_verbose(bool value);
std::expected<void, std::string> set_auto_load(bool value);
std::expected<void, std::string> set_auto_evict(bool value);

// The work of the three above on the configuration directory `dir`.
std::expected<void, std::string> persist_daemon_switch(
    const std::optional<std::filesystem::path>& dir, std::string_view key, bool value);

// The text with the switch line "{key} = {value}" in the daemon table: it replaces the
// first line of that key in a [daemon] section, else goes directly below the first
// [daemon] header, else a [daemon] table holding it is appended (after an empty line
// when the last line is not blank).
std::string edit_daemon_bool(std::string_view text, std::string_view key, bool value);

// The lines joined by line feeds, with a final line feed when `original` was blank or
// ended with one.
std::string join_lines(const std::vector<std::string>& lines, std::string_view original);

}  // namespace tesmari::config
