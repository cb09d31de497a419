#include "cli/doctor/program_file_facts.hpp"

#include <algorithm>
#include <string_view>

#include "util/text_file.hpp"

namespace tesmari::cli::doctor {
namespace fs = std::filesystem;

std::optional<std::string> first_line(const fs::path& file) {
  const auto text = util::read_text_file(file);
  if (!text || text->empty()) return std::nullopt;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r') && line.size() < text->size()) line.remove_suffix(1);
  return std::string(line);
}

bool runs_system_python(const fs::path& file) {
  const auto line = first_line(file);
  return line &&
         (line->starts_with("#!/usr/bin/python") || line->starts_with("#!/usr/local/bin/python"));
}

std::optional<fs::path> owner_home(const fs::path& path, const fs::path& home_root) {
  const auto [root_end, path_rest] =
      std::mismatch(home_root.begin(), home_root.end(), path.begin(), path.end());
  if (root_end != home_root.end() || path_rest == path.end()) return std::nullopt;
  return home_root / *path_rest;
}

}  // namespace tesmari::cli::doctor
