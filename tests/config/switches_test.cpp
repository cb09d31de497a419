/*
 * Checks how a boolean switch in the `[daemon]` section is changed, at three levels.
 * edit_daemon_bool maps old text to new text, persist_daemon_switch applies such an edit to
 * config.toml in a given directory, and the set_ functions find that directory through
 * TESMARI_CONFIG_DIR. The text cases fix which line is replaced or where a new one goes. The file
 * cases add what happens on disk, above all that a refused edit leaves the file as it was.
 */
#include "config/switches.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::config {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// `before` and `after` are whole texts, so a case also fails if an unrelated line or the final
// line feed changes.
struct EditCase {
  const char* what;
  const char* before;
  const char* key;
  bool value;
  const char* after;
  friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }
};

class EditDaemonBool : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditDaemonBool, EditsOnlyTheSwitchLine) {
  const EditCase& c = GetParam();
  EXPECT_EQ(edit_daemon_bool(c.before, c.key, c.value), c.after);
}

// Three outcomes are possible. A matching line in any `[daemon]` section is replaced by a plain
// `key = value`, losing its indent and comment. Without a match, the line goes directly below the
// first `[daemon]` header. Without a header, a new section is appended after an empty line, so
// "port = 1" becomes "port = 1", an empty line, "[daemon]" and "verbose = true", still with no
// final line feed. All line ends come out as a bare line feed, but a carriage return inside a line
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, EditDaemonBool,
    ::testing::Values(
        EditCase{"empty text", "", "verbose", true, "[daemon]\nverbose = true\n"},
        EditCase{"blank text", "  \n\n", "verbose", true, "  \n\n[daemon]\nverbose = true\n"},
        EditCase{"replaces an indented line with its comment",
                 "# top\n[daemon]\n  auto_load=true # c\nport = 1\n", "auto_load", false,
                 "# top\n[daemon]\nauto_load = false\nport = 1\n"},
        EditCase{"inserts below the header", "[daemon]\nport = 1\n[x]\nauto_evict = 1\n",
                 "auto_evict", true,
                 "[daemon]\nauto_evict = true\nport = 1\n[x]\nauto_evict = 1\n"},
        EditCase{"a sub-table is another section", "[daemon.sub]\nverbose = false\n", "verbose",
                 true, "[daemon.sub]\nverbose = false\n\n[daemon]\nverbose = true\n"},
        EditCase{"a commented-out line is no match", "[daemon]\n# verbose = true\n", "verbose",
                 true, "[daemon]\nverbose = true\n# verbose = true\n"},
        EditCase{"no header and no final line feed", "port = 1", "verbose", true,
                 "port = 1\n\n[daemon]\nverbose = true"},
        EditCase{"carriage returns go", "[daemon]\r\nverbose = false\r\nport = 1\r\n", "verbose",
                 true, "[daemon]\nverbose = true\nport = 1\n"},
        EditCase{"a lone carriage return stays", "a = 1\rb\n", "verbose", true,
                 "a = 1\rb\n\n[daemon]\nverbose = true\n"},
        EditCase{"key in the second of two daemon headers",
                 "[daemon]\nport = 1\n[x]\n[daemon]\nverbose = false\n", "verbose", true,
                 "[daemon]\nport = 1\n[x]\n[daemon]\nverbose = true\n"},
        EditCase{"key in neither of two daemon headers", "[daemon]\n[x]\n[daemon]\n", "verbose",
                 true, "[daemon]\nverbose = true\n[x]\n[daemon]\n"},
        EditCase{"blanks inside the brackets", "[ daemon ]\nverbose = false", "verbose", true,
                 "[ daemon ]\nverbose = true"},
        EditCase{"a header followed by a comment", "[daemon] # main\nverbose = false\n", "verbose",
                 true, "[daemon] # main\nverbose = true\n"},
        EditCase{"a longer key is another key", "[daemon]\nauto_load_timeout = 5\n", "auto_load",
                 false, "[daemon]\nauto_load = false\nauto_load_timeout = 5\n"},
        EditCase{"a quoted key is the same key", "[daemon]\n\"verbose\" = false\n", "verbose", true,
                 "[daemon]\nverbose = true\n"},
        EditCase{"an array-of-tables header ends the section",
                 "[daemon]\nport = 1\n[[plugins]]\nverbose = false\n", "verbose", true,
                 "[daemon]\nverbose = true\nport = 1\n[[plugins]]\nverbose = false\n"},
        EditCase{"a quoted bracket in another header", "[daemon]\n[\"a]b\"] # x\nverbose = 1\n",
                 "verbose", true, "[daemon]\nverbose = true\n[\"a]b\"] # x\nverbose = 1\n"},
        EditCase{"the issue's example", "# top\r\n[ daemon ]\r\n  auto_load=true # c\r\nport = 1",
                 "auto_load", false, "# top\n[ daemon ]\nauto_load = false\nport = 1"}));

// The second argument is the original text and only decides the ending: blank text counts as
// ending in a line feed, so a newly created file gets one.
TEST(JoinLines, EndsWithALineFeedWhenTheOriginalDidOrWasBlank) {
  const std::vector<std::string> lines{"a", "b"};
  EXPECT_EQ(join_lines(lines, "x\n"), "a\nb\n");
  EXPECT_EQ(join_lines(lines, "x"), "a\nb");
  EXPECT_EQ(join_lines(lines, ""), "a\nb\n");
  EXPECT_EQ(join_lines(lines, " \t"), "a\nb\n");
}

class PersistSwitchTest : public ::testing::Test {
 protected:
  // `conf` does not exist when a test starts; persist() has to create it unless the test writes
  // there first.
  fs::path file() const { return dir_ / "conf" / "config.toml"; }
  std::expected<void, std::string> persist(std::string_view key, bool value) const {
    return persist_daemon_switch(dir_ / "conf", key, value);
  }

  TempDir dir_;
};

TEST_F(PersistSwitchTest, CreatesTheDirectoryAndTheFile) {
  ASSERT_TRUE(persist("verbose", true));
  EXPECT_EQ(read_file(file()), "[daemon]\nverbose = true\n");
  ASSERT_TRUE(persist("auto_evict", true));
  // The new key is inserted right below the header, so the latest addition comes first.
  EXPECT_EQ(read_file(file()), "[daemon]\nauto_evict = true\nverbose = true\n");
  // One entry means that only config.toml is left, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "conf"), {}), 1);
}

TEST_F(PersistSwitchTest, WithoutAConfigDirectoryFails) {
  EXPECT_EQ(persist_daemon_switch(std::nullopt, "verbose", true).error(),
            "could not resolve user config path");
}

// The directory standing in for the file must survive, and the count of one shows that no other
// file was left next to it.
TEST_F(PersistSwitchTest, ADirectoryInPlaceOfTheFileIsAnErrorAndNothingIsWritten) {
  dir_.make_dir("conf/config.toml");
  EXPECT_FALSE(persist("verbose", true));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "conf"), {}), 1);
}

TEST_F(PersistSwitchTest, NeverMakesAParsingFileUnparsable) {
  // The dotted key sets the switch without a `[daemon]` header, so the edit would append one. That
  // would define the table `daemon` a second time, which TOML forbids, so the result is rejected
  // before the file is touched.
  const std::string text = "daemon.verbose = false\n";
  dir_.write("conf/config.toml", text);
  const auto result = persist("verbose", true);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("unparsable"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(file()), text);
}

// The check for unparsable results applies only to a file that parsed before. This one is already
// broken by `port = `, so the switch is changed and the broken line stays.
TEST_F(PersistSwitchTest, EditsAFileThatDidNotParseBefore) {
  dir_.write("conf/config.toml", "[daemon]\nport = \nverbose = false\n");
  ASSERT_TRUE(persist("verbose", true));
  EXPECT_EQ(read_file(file()), "[daemon]\nport = \nverbose = true\n");
}

// Notepad's "UTF-8 with BOM" puts the mark before the first header: the edit still finds
// that header, and the file keeps the mark.
TEST_F(PersistSwitchTest, EditsBehindAByteOrderMarkAndKeepsIt) {
  dir_.write("conf/config.toml", "\xEF\xBB\xBF[daemon]\r\nport = 1\r\n");
  // The streamed second call runs only if the first one failed, to show its error text.
  ASSERT_TRUE(persist("verbose", true)) << persist("verbose", true).error();
  ASSERT_TRUE(persist("auto_load", false));
  EXPECT_EQ(read_file(file()),
            "\xEF\xBB\xBF[daemon]\nauto_load = false\nverbose = true\nport = 1\n");

  // The explicit length is needed because the text holds NUL bytes; a plain literal would end at
  // the first one.
  const std::string utf16("\xFF\xFE[\0d\0", 6);
  dir_.write("conf/config.toml", utf16);
  EXPECT_EQ(persist("verbose", true).error(),
            "the file is UTF-16 (little-endian) text, not UTF-8; save it as UTF-8");
  EXPECT_EQ(read_file(file()), utf16);
}

TEST(SetSwitches, WriteTheUserConfigFile) {
  TempDir dir;
  ScopedEnv config_dir("TESMARI_CONFIG_DIR", dir.path().string());
  ASSERT_TRUE(set_verbose(true));
  ASSERT_TRUE(set_auto_load(false));
  ASSERT_TRUE(set_auto_evict(true));
  ASSERT_TRUE(set_verbose(false));
  // Each new key went in on top, so the order is the reverse of the calls. The last call found
  // `verbose` already there and changed it in place.
  EXPECT_EQ(read_file(dir / "config.toml"),
            "[daemon]\nauto_evict = true\nauto_load = false\nverbose = false\n");
}

}  // namespace
}  // namespace tesmari::config
