#pragma once
// Reading and writing OpenCode's configuration file as one JSON document. Every failure
// is a text meant for a person, naming the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/text_file.hpp"

namespace tesmari::engine::opencode_plugin {

// The configuration as read: its document, and whether the file started with a UTF-8
// byte order mark (as Windows editors may write it), which a rewrite keeps.
struct OpencodeConfig {
  nlohmann::json document;
  util::ByteOrderMark mark = util::ByteOrderMark::Absent;
};

struct ConfigReadError {
  // False when there is no path or nothing at it; true when the file is there but does
  // not read as JSON.
  bool file_found = false;
  std::string message;
};

// The configuration at `path`, read past a UTF-8 byte order mark. Fails, in this order,
// with:
//   "Cannot determine config directory"                      no path
//   "OpenCode config not found at {path}\nRun `opencode` first to create a default config."
//                                                            nothing at the path
//   "Failed to read {path}: {error}"                         a directory, an unreadable
//                                                            file, bytes that are not
//                                                            UTF-8 (UTF-16 named as
//                                                            such), more than 1 MiB
//   "Failed to parse {path}: {error at line L column C}"     not strict JSON (comments,
//                                                            trailing commas and repeated
//                                                            members included)
std::expected<OpencodeConfig, ConfigReadError> read_opencode_config(
    const std::optional<std::filesystem::path>& path);

// The file's text for `document`: two-space indentation, object members in key order,
// UTF-8, one final line feed.
std::string opencode_config_text(const nlohmann::json& document);

// Replaces the file at `path` with opencode_config_text(document), behind a UTF-8 byte
// order mark when `mark` is Present, through a temporary file in the same folder, flushed
// and renamed over it, keeping the file's permissions: a crash or a full disk leaves the
// old file whole. Fails with "Failed to write {path}: {error}", the file unchanged.
std::expected<void, std::string> write_opencode_config(
    const std::filesystem::path& path, const nlohmann::json& document,
    util::ByteOrderMark mark = util::ByteOrderMark::Absent);

}  // namespace tesmari::engine::opencode_plugin
