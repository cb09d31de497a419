/*
 * Shapes a model text for the terminal by dimming parts of it with escape codes. Trailing slashes
 * and local folders are cut first; then the shard, extension and owner shapes are tried in that
 * order and the first match returns. Callers should measure the text before this step, since the
 * result holds escapes.
 */
#include "cli/list/model_display_name.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "cli/list/styles.hpp"
#include "util/ascii_case.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::list {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {".gguf", ".safetensors", ".bin",
                                                         ".pt", ".onnx"};

bool is_local_path(std::string_view text) {
  return text.starts_with('.') || text.starts_with('/') || text.starts_with('~');
}

// Keeps the whole path when the last part is empty, as after a trailing backslash, or is not valid
// UTF-8.
std::string_view file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  return name.empty() || !util::is_valid_utf8(name) ? path : name;
}

std::string dimmed_from(std::string_view text, std::size_t at) {
  return fmt::format("{}{}{}{}", text.substr(0, at), kDim, text.substr(at), kReset);
}

// The text with its shard part dimmed, when it has one.
std::optional<std::string> shard_dimmed(std::string_view text) {
  // Lower-casing ASCII keeps byte positions, so `marker` fits `text` too. In
  // "model-00001-of-00003.gguf" the marker is at 11, the separator before "00001" at 5, and the
  // text is dimmed from 5 on. "best-of-breed" has no separator before the marker and is no shard.
  const auto marker = util::ascii_lowercase(text).find("-of-");
  if (marker == std::string::npos) return std::nullopt;
  const std::string_view before = text.substr(0, marker);
  auto separator = before.rfind('-');
  if (separator == std::string_view::npos) separator = before.rfind('.');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view number = before.substr(separator + 1);
  const bool digits = !number.empty() && std::ranges::all_of(number, [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits) return std::nullopt;
  return dimmed_from(text, separator);
}

std::optional<std::string> extension_dimmed(std::string_view text) {
  const std::string lower = util::ascii_lowercase(text);
  for (const std::string_view extension : kExtensions) {
    if (lower.ends_with(extension)) return dimmed_from(text, text.size() - extension.size());
  }
  return std::nullopt;
}

}  // namespace

std::string model_display_name(std::string_view model) {
  std::string_view text = model;
  while (text.ends_with('/')) text.remove_suffix(1);
  if (is_local_path(text)) text = file_name(text);
  if (auto shard = shard_dimmed(text)) return std::move(*shard);
  if (auto extension = extension_dimmed(text)) return std::move(*extension);
  // Reached without a shard or extension, so "org/model.gguf" dims ".gguf" and leaves "org/"
  // plain. The part after the single slash holds no further "/", so the call below cannot recurse
  // again.
  const auto slash = text.find('/');
  if (slash != std::string_view::npos && text.find('/', slash + 1) == std::string_view::npos) {
    return fmt::format("{}{}/{}{}", kDim, text.substr(0, slash), kReset,
                       model_display_name(text.substr(slash + 1)));
  }
  return std::string(text);
}

}  // namespace tesmari::cli::list
