#include "engine/recipe/import_bat.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::TempDir;

TEST(ImportBatScript, ReadsModelAndImageAssignments) {
  TempDir dir;
  const auto path = dir.write("launch.bat",
                              "@echo off\r\n"
                              "rem set MODEL=commented\r\n"
                              "set MODEL=org/first\r\n"
                              "  SET \"IMAGE=registry/img:tag\"  \r\n"
                              "Set model=\"org/m\"\r\n"
                              "set PORT=%PORT%\r\n"
                              "docker run %IMAGE% trtllm-serve %MODEL%");
  const auto recipe = import_bat_script(path);
  ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
  Recipe expected;
  expected.name = "launch";
  expected.path = path;
  expected.backend = BackendKind::TrtLlm;
  expected.model = "org/m";
  expected.image = "registry/img:tag";
  EXPECT_EQ(*recipe, expected);
}

TEST(ImportBatScript, KeepsBatchReferencesAsWritten) {
  TempDir dir;
  const auto recipe = import_bat_script(dir.write("x.bat", "set MODEL=%MODEL_DIR%\\q ^\nset X=1"));
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->model, "%MODEL_DIR%\\q ^");
  EXPECT_FALSE(recipe->image);
}

// Only the model and the image are read: a batch file's PATH, appended to or prepended
// to, never replaces the one the back-end inherits.
TEST(ImportBatScript, LeavesTheInheritedEnvironmentAlone) {
  TempDir dir;
  const auto recipe = import_bat_script(dir.write(
      "x.bat", "set PATH=%PATH%;C:\\cuda\\bin\r\nSET PATH=C:\\tools;%PATH%\r\nset MODEL=m\r\n"));
  ASSERT_TRUE(recipe);
  EXPECT_TRUE(recipe->env.empty());
  EXPECT_TRUE(recipe->env_prepend.empty());
}

// cmd.exe ends a command at "&" and "|" outside double quotes and without a caret.
TEST(ImportBatScript, ReadsEachCommandOfALine) {
  TempDir dir;
  const auto recipe = import_bat_script(dir.write(
      "x.bat", "set MODEL=x & set IMAGE=y\r\nset \"MODEL=a&b\" && echo ^& set IMAGE=z\r\n"));
  ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
  EXPECT_EQ(recipe->model, "a&b");
  EXPECT_EQ(recipe->image, "y");
}

TEST(ImportBatScript, ReportsAMissingModelAndUnreadableFiles) {
  TempDir dir;
  const auto without_model = import_bat_script(dir.write("a.bat", "set IMAGE=i\nset  MODEL=m\n"));
  ASSERT_FALSE(without_model);
  EXPECT_EQ(fmt_engine_error(without_model.error()),
            "Recipe parse error: No MODEL= line found in .bat file");

  const auto not_text = import_bat_script(dir.write("b.bat", "set MODEL=\xFF"));
  ASSERT_FALSE(not_text);
  EXPECT_TRUE(not_text.error().is<EngineError::RecipeParse>());
  EXPECT_TRUE(fmt_engine_error(not_text.error()).contains("b.bat: "))
      << fmt_engine_error(not_text.error());

  EXPECT_FALSE(import_bat_script(dir.make_dir("c.bat")));

  using namespace std::string_literals;
  const auto with_nul = import_bat_script(dir.write("d.bat", "set IMAGE=i\r\nset MODEL=a\0b\r\n"s));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(fmt_engine_error(with_nul.error()),
            "Recipe parse error: " + (dir / "d.bat").string() +
                ": line 2: the imported recipe would not load: NUL character in model");
}

}  // namespace
}  // namespace tesmari::engine::recipe
