// Paths and text meet only through util/path_text.hpp (and platform::path_bytes): the
// narrow forms of std::filesystem::path decode and encode text in the C runtime's code
// page on Windows, so a folder such as "José" comes out as "JosÃ©" there while the same
// line works on Linux. This scan of src/ keeps those forms from coming back.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::util {
namespace {

namespace fs = std::filesystem;

struct Rule {
  std::string_view what;
  std::regex pattern;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> all{
      {"a path built from narrow text (use util::utf8_path)",
       std::regex(
           R"(\b(fs|filesystem)::path\s*[({]\s*(?![)}]|L"|u8"|std::wstring|std::u8string|widen\())")},
      {"a path joined with narrow text (use util::utf8_path)",
       std::regex(R"(/=?\s*std::string(_view)?\s*[({])")},
      {"a path's text in the narrow encoding (use util::path_text or platform::path_bytes)",
       std::regex(R"(\.(generic_)?(u8)?string\(\))")},
      {"a file opened by the C or C++ runtime's narrow or exclusive modes (use the platform "
       "layer)",
       std::regex(R"(\bnoreplace\b|\b_?w?fopen\s*\()")},
  };
  return all;
}

// Lines that the rules would take for a narrow form though their text is wide.
struct Allowed {
  std::string_view file;  // relative to src/
  std::string_view fragment;
};
constexpr std::array kAllowed{
    // PWSTR from the shell, and wide names and PATH entries.
    Allowed{"platform/windows/platform_windows.cpp", "result = fs::path(raw);"},
    Allowed{"platform/windows/platform_windows.cpp", "try_dir(fs::path(wide_name))"},
    Allowed{"platform/windows/platform_windows.cpp", "try_dir(fs::path(path.substr("},
};

// Code built only for POSIX, where a path's narrow text is its native bytes.
bool posix_only(const fs::path& relative) {
  return relative.begin() != relative.end() && *relative.begin() == "platform" &&
         std::next(relative.begin()) != relative.end() && *std::next(relative.begin()) == "posix";
}

std::string_view without_comment(std::string_view line) {
  return line.substr(0, line.find("//"));
}

std::vector<std::string_view> broken_rules(std::string_view line) {
  std::vector<std::string_view> broken;
  const std::string code(without_comment(line));
  for (const Rule& rule : rules()) {
    if (std::regex_search(code, rule.pattern)) broken.push_back(rule.what);
  }
  return broken;
}

bool allowed(const std::string& file, std::string_view line) {
  for (const Allowed& entry : kAllowed) {
    if (file == entry.file && line.find(entry.fragment) != std::string_view::npos) return true;
  }
  return false;
}

TEST(PathTextForms, RulesCatchEachNarrowForm) {
  struct Case {
    std::string_view line;
    bool caught;
  };
  constexpr Case kCases[] = {
      {"return fs::path(*dir);", true},
      {"std::filesystem::path{text}", true},
      {"const fs::path bare = fs::path(dir) / std::string(name);", true},
      {"p /= std::string_view(name);", true},
      {"return found->string();", true},
      {"x = p.filename().generic_string();", true},
      {"auto t = p.u8string();", true},
      {"std::ofstream out(path, std::ios::binary | std::ios::noreplace);", true},
      {"FILE* f = fopen(name, \"wbx\");", true},
      {"FILE* f = _wfopen(name, L\"wb\");", true},
      {"return fs::path();", false},
      {"fs::path{}", false},
      {"return fs::path(L\"C:\\\\ProgramData\\\\tesmari\");", false},
      {"std::filesystem::path(std::u8string_view(data, size));", false},
      {"return fs::path(widen(text));", false},
      {"return util::utf8_path(*dir) / \"recipes\";", false},
      {"text = util::path_text(path);  // not path.string()", false},
      {"std::string name = std::string(view);", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(!broken_rules(c.line).empty(), c.caught) << c.line;
  }
}

TEST(PathTextForms, SourcesUseOnlyTheUtf8Conversions) {
  const fs::path src = fs::path(TESMARI_SOURCE_DIR) / "src";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
      continue;
    const fs::path relative = path.lexically_relative(src);
    if (posix_only(relative)) continue;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (allowed(relative.generic_string(), line)) continue;
      for (std::string_view what : broken_rules(line)) {
        std::ostringstream message;
        message << relative.generic_string() << ":" << number << ": " << what << "\n    " << line;
        found.push_back(message.str());
      }
    }
  }
  for (const std::string& message : found) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace tesmari::util
