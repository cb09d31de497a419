#include "hf/models/model_ref.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <unicode/uchar.h>

#include "engine/recipe/hf_ref.hpp"
#include "platform/file_system.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::hf::models {
namespace {

constexpr std::array<std::string_view, 7> kModelFileExtensions{
    ".gguf", ".safetensors", ".bin", ".oskrel", ".pt", ".pth", ".onnx"};

bool looks_like_local_path(std::string_view text) {
  return text.starts_with('.') || text.starts_with('/') || text.starts_with('\\') ||
         text.starts_with('~') || text.contains('\\');
}

bool is_id_character(char32_t c) {
  return c == '-' || c == '_' || c == '.' || u_isalnum(static_cast<UChar32>(c));
}

bool is_id_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  const auto code_points = util::decode_utf8(part);
  return code_points && std::ranges::all_of(*code_points, is_id_character);
}

bool exists_on_disk(std::string_view text) {
  std::error_code error;
  return std::filesystem::exists(platform::symlink_status(util::utf8_path(text), error));
}

}  // namespace

std::optional<HfModelRef> parse_model_ref(std::string_view model) {
  const std::string_view trimmed = util::trim_white_space(model);
  if (trimmed.empty() || looks_like_local_path(trimmed)) return std::nullopt;
  std::string_view rest = trimmed;
  if (rest.starts_with(engine::recipe::kHfShortPrefix)) {
    rest.remove_prefix(engine::recipe::kHfShortPrefix.size());
  }
  rest = rest.substr(0, rest.find(':'));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = rest.substr(0, slash);
  const std::string_view name = rest.substr(slash + 1);
  if (name.contains('/')) return std::nullopt;
  if (std::ranges::any_of(kModelFileExtensions,
                          [&](std::string_view extension) { return name.ends_with(extension); })) {
    return std::nullopt;
  }
  if (!is_id_part(owner) || !is_id_part(name)) return std::nullopt;
  if (exists_on_disk(trimmed)) return std::nullopt;
  return HfModelRef{std::string(rest)};
}

}  // namespace tesmari::hf::models
