#include "engine/opencode_plugin/opencode_config.hpp"

#include <fmt/format.h>

#include "net/json_reader.hpp"
#include "platform/file_system.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::engine::opencode_plugin {
namespace fs = std::filesystem;
namespace {

ConfigReadError failure(bool file_found, std::string message) {
  return ConfigReadError{file_found, std::move(message)};
}

std::expected<nlohmann::json, net::JsonError> parse_document(std::string_view text) {
  net::JsonReader reader(text);
  auto document = reader.read_any();
  if (!document) return document;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return document;
}

}  // namespace

std::expected<OpencodeConfig, ConfigReadError> read_opencode_config(
    const std::optional<fs::path>& path) {
  if (!path) return std::unexpected(failure(false, "Cannot determine config directory"));
  const std::string shown = util::path_text(*path);
  std::error_code ec;
  if (!fs::exists(platform::status(*path, ec))) {
    return std::unexpected(
        failure(false, fmt::format("OpenCode config not found at {}\n"
                                   "Run `opencode` first to create a default config.",
                                   shown)));
  }
  auto text = util::read_editable_text_file(*path);
  if (!text) {
    return std::unexpected(
        failure(true, fmt::format("Failed to read {}: {}", shown, text.error().message())));
  }
  auto document = parse_document(text->text);
  if (!document) {
    return std::unexpected(
        failure(true, fmt::format("Failed to parse {}: {}", shown, document.error().message)));
  }
  return OpencodeConfig{std::move(*document), text->mark};
}

std::string opencode_config_text(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::expected<void, std::string> write_opencode_config(const fs::path& path,
                                                       const nlohmann::json& document,
                                                       util::ByteOrderMark mark) {
  const std::string bytes = util::text_file_bytes(opencode_config_text(document), mark);
  if (auto ec = util::write_file_atomically(path, bytes)) {
    return std::unexpected(
        fmt::format("Failed to write {}: {}", util::path_text(path), ec.message()));
  }
  return {};
}

}  // namespace tesmari::engine::opencode_plugin
