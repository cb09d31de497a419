/*
 * Checks how install_meta turns TOML text into a record and how that record changes the process
 * environment. The parser tests compare whole records and exact error texts. The fixture tests
 * write a record into a temporary directory, apply it from there and read the variables back
 * through env(). The fixture pins the variables to known start values first, so what a test sees
 * comes from its own apply() calls.
 */
#include "config/install_meta.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::config {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Keeps an unset variable (nullopt) apart from one set to empty text; the HF_HOME checks below
// depend on that difference.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ParseInstallMeta, ReadsTheRecord) {
  EXPECT_EQ(
      parse_install_meta("home = 'C:/Users/ann'\nconfig_dir = 'C:/cfg'\nextra = 5\n"),
      (WindowsInstallMeta{"C:/Users/ann", "C:/cfg", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_install_meta("config_dir = 'c'\nhome = 'h'\nappdata = 'a'\nlocal_appdata = 'l'\n"
                               "path_prepend = 'p'\n"),
            (WindowsInstallMeta{"h", "c", "a", "l", "p"}));
  EXPECT_EQ(parse_install_meta("config_dir = 'c'\n").error(), "missing field `home`\n");
  EXPECT_EQ(parse_install_meta("home = 'h'\n").error(), "missing field `config_dir`\n");
  // Unlike a missing field, an ill-typed value is reported with its place: column 8 is the `1` in
  // `home = 1`.
  EXPECT_EQ(parse_install_meta("home = 1\nconfig_dir = 'c'\n").error(),
            "TOML parse error at line 1, column 8\n  |\n1 | home = 1\n  |        ^\n"
            "invalid type: integer `1`, expected a string\n");
}

// Every variable apply_install_meta may touch, saved and restored around each test.
class ApplyInstallMetaTest : public ::testing::Test {
 protected:
  void apply(std::string_view text) { apply_install_meta_from(dir_.write("install.toml", text)); }

  TempDir dir_;
  // HOME starts with a value, so a failed apply can be shown to leave it untouched.
  ScopedEnv home_{"HOME", "/old/home"};
  ScopedEnv profile_{"USERPROFILE", std::nullopt};
  ScopedEnv appdata_{"APPDATA", std::nullopt};
  ScopedEnv local_appdata_{"LOCALAPPDATA", std::nullopt};
  ScopedEnv config_dir_{"TESMARI_CONFIG_DIR", std::nullopt};
  ScopedEnv hf_home_{"HF_HOME", std::nullopt};
  ScopedEnv path_{"PATH", "/usr/bin"};
};

TEST_F(ApplyInstallMetaTest, SetsTheRequiredVariablesAndTheHubCache) {
  apply("home = '/home/ann'\nconfig_dir = ' /home/ann/.config/tesmari '\n");
  EXPECT_EQ(env("HOME"), "/home/ann");
  EXPECT_EQ(env("USERPROFILE"), "/home/ann");
  EXPECT_EQ(env("TESMARI_CONFIG_DIR"), " /home/ann/.config/tesmari ");
  // The record names no hub cache; with HF_HOME unset, the value is built from `home`.
  EXPECT_EQ(env("HF_HOME"), "/home/ann/.cache/huggingface");
  EXPECT_EQ(env("APPDATA"), std::nullopt);
  EXPECT_EQ(env("LOCALAPPDATA"), std::nullopt);
  EXPECT_EQ(env("PATH"), "/usr/bin");
}

TEST_F(ApplyInstallMetaTest, SetsTheOptionalVariablesAndKeepsASetHubCache) {
  // An empty HF_HOME still counts as set, so the default under `home` must not replace it.
  ScopedEnv hf_home("HF_HOME", "");
  apply(
      "home = 'h'\nconfig_dir = 'c'\nappdata = 'a'\nlocal_appdata = 'l'\n"
      "path_prepend = ' /opt/x/bin '\n");
  EXPECT_EQ(env("APPDATA"), "a");
  EXPECT_EQ(env("LOCALAPPDATA"), "l");
  EXPECT_EQ(env("HF_HOME"), "");
  // The prefix goes in with its blanks; only an entirely blank one is ignored, as the next test
  // shows.
  EXPECT_EQ(env("PATH"), " /opt/x/bin :/usr/bin");
}

TEST_F(ApplyInstallMetaTest, BlankPathPrependLeavesPathAndUnsetPathIsEmpty) {
  apply("home = 'h'\nconfig_dir = 'c'\npath_prepend = '  '\n");
  EXPECT_EQ(env("PATH"), "/usr/bin");
  ScopedEnv no_path("PATH", std::nullopt);
  apply("home = 'h'\nconfig_dir = 'c'\npath_prepend = '/x'\n");
  // The separator is added even when there is no old PATH to follow it.
  EXPECT_EQ(env("PATH"), "/x:");
}

TEST_F(ApplyInstallMetaTest, AnInvalidOrMissingFileChangesNothing) {
  // In turn: an ill-typed field, a missing `config_dir`, an unterminated string and a byte that is
  // not UTF-8. The second text has a good `home` and `appdata`, so it shows that no variable is
  // set before the whole record is accepted.
  for (const char* text : {"home = 1\nconfig_dir = 'c'\n", "home = 'h'\nappdata = 'a'\n",
                           "home = 'h\n", "home = 'h'\nconfig_dir = 'c'\n\xFF"}) {
    apply(text);
    EXPECT_EQ(env("HOME"), "/old/home") << text;
    EXPECT_EQ(env("APPDATA"), std::nullopt) << text;
    EXPECT_EQ(env("HF_HOME"), std::nullopt) << text;
  }
  apply_install_meta_from(dir_ / "missing.toml");
  EXPECT_EQ(env("HOME"), "/old/home");
}

}  // namespace
}  // namespace tesmari::config
