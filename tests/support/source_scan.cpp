#include "support/source_scan.hpp"

#include <fstream>
#include <sstream>

namespace tesmari::test_support {
namespace {

namespace fs = std::filesystem;

std::string_view without_comment(std::string_view line) {
  return line.substr(0, line.find("//"));
}

bool is_allowed(std::span<const AllowedLine> allowed, const std::string& file,
                std::string_view line) {
  for (const AllowedLine& entry : allowed) {
    if (file == entry.file && line.find(entry.fragment) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> broken_rules(std::string_view line,
                                           const std::vector<SourceRule>& rules) {
  std::vector<std::string_view> broken;
  const std::string code(without_comment(line));
  for (const SourceRule& rule : rules) {
    if (std::regex_search(code, rule.pattern)) broken.push_back(rule.what);
  }
  return broken;
}

std::vector<std::string> scan_sources(const std::vector<SourceRule>& rules,
                                      std::span<const AllowedLine> allowed,
                                      const std::function<bool(const fs::path&)>& skipped) {
  const fs::path src = fs::path(TESMARI_SOURCE_DIR) / "src";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
      continue;
    const fs::path relative = path.lexically_relative(src);
    if (skipped(relative)) continue;
    const std::string file = relative.generic_string();
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (is_allowed(allowed, file, line)) continue;
      for (std::string_view what : broken_rules(line, rules)) {
        std::ostringstream message;
        message << file << ":" << number << ": " << what << "\n    " << line;
        found.push_back(message.str());
      }
    }
  }
  return found;
}

}  // namespace tesmari::test_support
