// Paths and text meet only through util/path_text.hpp (and platform::path_bytes): the
// narrow forms of std::filesystem::path decode and encode text in the C runtime's code
// page on Windows, so a folder such as "José" comes out as "JosÃ©" there while the same
// line works on Linux. This scan of src/ keeps those forms from coming back.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/source_scan.hpp"

namespace tesmari::util {
namespace {

namespace fs = std::filesystem;
using test_support::AllowedLine;
using test_support::SourceRule;

const std::vector<SourceRule>& rules() {
  static const std::vector<SourceRule> all{
      {"a path built from narrow text (use util::utf8_path)",
       std::regex(
           R"(\b(fs|filesystem)::path\s*[({]\s*(?![)}]|L"|u8"|std::wstring|std::u8string|widen\())")},
      {"a path joined with narrow text (use util::utf8_path)",
       std::regex(R"(/=?\s*std::string(_view)?\s*[({])")},
      {"a path's text in the narrow encoding (use util::path_text or platform::path_bytes)",
       std::regex(R"((\.|->)(generic_)?(u8)?string\(\))")},
      {"a file opened by the C or C++ runtime's narrow or exclusive modes (use the platform "
       "layer)",
       std::regex(R"(\bnoreplace\b|\b_?w?fopen\s*\()")},
  };
  return all;
}

// Lines that the rules would take for a narrow form though their text is wide.
constexpr std::array kAllowed{
    // PWSTR from the shell, and wide names and PATH entries.
    AllowedLine{"platform/windows/platform_windows.cpp", "result = fs::path(raw);"},
    AllowedLine{"platform/windows/platform_windows.cpp", "try_dir(fs::path(wide_name))"},
    AllowedLine{"platform/windows/platform_windows.cpp", "try_dir(fs::path(path.substr("},
};

// Code built only for POSIX, where a path's narrow text is its native bytes.
bool posix_only(const fs::path& relative) {
  return relative.begin() != relative.end() && *relative.begin() == "platform" &&
         std::next(relative.begin()) != relative.end() && *std::next(relative.begin()) == "posix";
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
    EXPECT_EQ(!test_support::broken_rules(c.line, rules()).empty(), c.caught) << c.line;
  }
}

TEST(PathTextForms, SourcesUseOnlyTheUtf8Conversions) {
  for (const std::string& message : test_support::scan_sources(rules(), kAllowed, posix_only)) {
    ADD_FAILURE() << message;
  }
}

}  // namespace
}  // namespace tesmari::util
