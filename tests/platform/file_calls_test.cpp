// Every call on a file or folder by its path goes through the platform layer (its reads,
// writes, listings and watches, and platform/file_system.hpp), which on Windows hands a
// path of 260 characters or more to the system in its long form. The C++ library's and the
// C runtime's own calls take the path as it stands there, so that what a listing shows in
// such a folder could not be read, watched or changed. This scan of src/ outside the
// platform layer keeps them from coming back.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/source_scan.hpp"

namespace tesmari::platform {
namespace {

namespace fs = std::filesystem;
using test_support::SourceRule;

const std::vector<SourceRule>& rules() {
  static const std::vector<SourceRule> all{
      {"a file-system call of the C++ library (use platform/file_system.hpp or "
       "platform::move_file)",
       std::regex(R"(\b(fs|filesystem)::(status|symlink_status|file_size|last_write_time|)"
                  R"(create_directory|create_directories|remove|remove_all|rename|copy|)"
                  R"(copy_file|copy_symlink|canonical|weakly_canonical|read_symlink|)"
                  R"(equivalent|resize_file|permissions|space|hard_link_count|create_symlink|)"
                  R"(create_directory_symlink|create_hard_link|is_empty)\s*\()")},
      {"a path tested by the C++ library (test the file_status of platform::status)",
       std::regex(R"(\b(fs|filesystem)::(exists|is_\w+)\s*\((?!\s*platform::|\s*\w*status\s*\)))")},
      {"a folder listed by the C++ library (use platform::list_folder)",
       std::regex(R"(\b(fs|filesystem)::(recursive_)?directory_iterator\b)")},
      {"a file opened by a C++ stream (use the platform layer's reads and writes)",
       std::regex(R"(\bstd::w?(i|o)?fstream\b)")},
      {"a file call of the C runtime (use the platform layer)",
       std::regex(R"(\b_w(open|stat\w*|remove|rename|mkdir|rmdir|unlink|access|chmod)\s*\()")},
  };
  return all;
}

bool in_platform_layer(const fs::path& relative) {
  return relative.begin() != relative.end() && *relative.begin() == "platform";
}

TEST(FileCalls, RulesCatchEachDirectCall) {
  struct Case {
    std::string_view line;
    bool caught;
  };
  constexpr Case kCases[] = {
      {"if (!fs::exists(file, ec)) return {};", true},
      {"return std::filesystem::is_regular_file(path);", true},
      {"while (!fs::is_directory(entry.parent_path(), ec)) {", true},
      {"const fs::file_status status = fs::status(path, ec);", true},
      {"fs::create_directories(dir, ec);", true},
      {"fs::rename(from, to, ec);", true},
      {"const auto size = std::filesystem::file_size(p, ec);", true},
      {"fs::path resolved = fs::canonical(target, ec);", true},
      {"for (const auto& e : fs::directory_iterator(dir)) {", true},
      {"std::ifstream in(path, std::ios::binary);", true},
      {"if (_wstat64(name, &st) != 0) return false;", true},
      {"return fs::exists(platform::status(path, ec));", false},
      {"if (fs::is_regular_file(status)) return true;", false},
      {"if (!ec && fs::exists(old_status)) {", false},
      {"const fs::file_status status = platform::status(path, ec);", false},
      {"const fs::perms permissions = platform::status(source, error).permissions();", false},
      {"fs::path absolute = fs::absolute(path, ec);", false},
      {"platform::remove(path, error);", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(!test_support::broken_rules(c.line, rules()).empty(), c.caught) << c.line;
  }
}

TEST(FileCalls, SourcesReachFilesThroughThePlatformLayer) {
  for (const std::string& message : test_support::scan_sources(
           rules(), std::span<const test_support::AllowedLine>(), in_platform_layer)) {
    ADD_FAILURE() << message;
  }
}

}  // namespace
}  // namespace tesmari::platform
