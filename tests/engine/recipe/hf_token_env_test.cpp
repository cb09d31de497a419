/*
 * Checks the environment that a back-end is started with: the recipe's own variables, a hub token,
 * values prepended to inherited ones, and fixed settings. Each test writes token files into a
 * temporary home or sets variables of the test process, then builds a recipe through env_of and
 * compares the resulting map. Since the process environment is an input, the ScopedEnv objects
 * must stay alive until env_of has run.
 */
#include "engine/recipe/hf_token_env.hpp"

#include <gtest/gtest.h>

#include "support/recipe_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;
using test_support::TempHome;

class HfTokenEnvTest : public ::testing::Test {
 protected:
  // The defaults give a plain vLLM recipe, so a test names only the inputs it is about.
  static EnvMap env_of(std::string model, EnvMap env = {}, EnvMap env_prepend = {},
                       BackendKind kind = BackendKind::Vllm) {
    Recipe recipe = test_support::recipe_of(kind, std::move(model));
    recipe.env = std::move(env);
    recipe.env_prepend = std::move(env_prepend);
    return hf_token_env(recipe);
  }

  TempHome home_;
};

TEST_F(HfTokenEnvTest, HandsTheTokenFileToHubModelsOnly) {
  home_.write(".cache/huggingface/token", "tok\n");
  home_.write(".huggingface/token", "older");
  // One token is handed over under both variable names. The file under .cache wins over the older
  // location, and its newline is trimmed.
  EXPECT_EQ(env_of("hf.co/org/m"), (EnvMap{{"HF_TOKEN", "tok"},
                                           {"HF_XET_HIGH_PERFORMANCE", "1"},
                                           {"HUGGING_FACE_HUB_TOKEN", "tok"}}));
  // Without the hf.co/ prefix no token is passed on, even though both files are there.
  EXPECT_EQ(env_of("org/m"), (EnvMap{{"HF_XET_HIGH_PERFORMANCE", "1"}}));
}

TEST_F(HfTokenEnvTest, SearchesTheTokenFilesInOrder) {
  // The sources are added from the lowest rank to the highest while the lower ones stay in place,
  // so each result shows that the new source wins.
  home_.write(".huggingface/token", "legacy");
  EXPECT_EQ(env_of("hf.co/org/m")["HF_TOKEN"], "legacy");

  // A blank file is passed over, so is a directory where a file should be.
  home_.write(".cache/huggingface/token", " \n");
  EXPECT_EQ(env_of("hf.co/org/m")["HF_TOKEN"], "legacy");

  home_.write("hf/token", " from-hf-home ");
  ScopedEnv hf_home("HF_HOME", (home_.path() / "hf").string());
  // A path in HF_TOKEN_FILE that cannot be read does not end the search; the token file under
  // HF_HOME is tried next.
  ScopedEnv missing_file("HF_TOKEN_FILE", (home_.path() / "missing").string());
  EXPECT_EQ(env_of("hf.co/org/m")["HUGGING_FACE_HUB_TOKEN"], "from-hf-home");

  ScopedEnv token_dir("HF_TOKEN_FILE", home_.path().string());
  EXPECT_EQ(env_of("hf.co/org/m")["HF_TOKEN"], "from-hf-home");

  ScopedEnv token_file("HF_TOKEN_FILE", home_.write("own", "first").string());
  EXPECT_EQ(env_of("hf.co/org/m")["HF_TOKEN"], "first");
}

TEST_F(HfTokenEnvTest, LeavesATokenThatIsAlreadySet) {
  home_.write(".cache/huggingface/token", "tok");
  // Set in the recipe: nothing is added.
  EXPECT_EQ(env_of("hf.co/org/m", {{"HUGGING_FACE_HUB_TOKEN", "own"}}),
            (EnvMap{{"HF_XET_HIGH_PERFORMANCE", "1"}, {"HUGGING_FACE_HUB_TOKEN", "own"}}));
  {
    // Set in the daemon: inherited, nothing is added.
    ScopedEnv daemon_token("HF_TOKEN", "daemon");
    // The child inherits the daemon's token anyway, so the map must leave it out rather than
    // override it with "tok".
    EXPECT_FALSE(env_of("hf.co/org/m").contains("HF_TOKEN"));
  }
  // Blank in the daemon: the file's token replaces it.
  ScopedEnv blank_token("HUGGING_FACE_HUB_TOKEN", "  ");
  EXPECT_EQ(env_of("hf.co/org/m")["HUGGING_FACE_HUB_TOKEN"], "tok");
}

TEST_F(HfTokenEnvTest, PrependsToTheDaemonsValue) {
  const EnvMap prepend = {{"TESMARI_TEST_PREPEND", "/opt/bin"}};
  const EnvMap env = {{"TESMARI_TEST_PREPEND", "/recipe"}, {"OTHER", "x"}};
  {
    ScopedEnv inherited("TESMARI_TEST_PREPEND", "/usr/bin");
    const EnvMap result = env_of("m", env, prepend);
    // The daemon's value is extended, and the recipe's own "/recipe" is dropped when the same name
    // is also in env_prepend.
    EXPECT_EQ(result.at("TESMARI_TEST_PREPEND"), "/opt/bin:/usr/bin");
    EXPECT_EQ(result.at("OTHER"), "x");
  }
  {
    ScopedEnv empty("TESMARI_TEST_PREPEND", "");
    EXPECT_EQ(env_of("m", env, prepend).at("TESMARI_TEST_PREPEND"), "/opt/bin");
  }
  // With nothing inherited, the prepended value stands alone, without a trailing colon.
  ScopedEnv unset("TESMARI_TEST_PREPEND", std::nullopt);
  EXPECT_EQ(env_of("m", {}, prepend).at("TESMARI_TEST_PREPEND"), "/opt/bin");
}

TEST_F(HfTokenEnvTest, FixedSettingsGiveWayToTheRecipeExceptFastTransfer) {
  const EnvMap own = {{"HF_HUB_ENABLE_HF_TRANSFER", "1"},
                      {"HF_XET_HIGH_PERFORMANCE", "0"},
                      {"PYTHONWARNINGS", "default"}};
  // The recipe's own values win over the fixed ones, but HF_HUB_ENABLE_HF_TRANSFER is removed even
  // when the recipe sets it.
  EXPECT_EQ(env_of("m", own, {}, BackendKind::SgLang),
            (EnvMap{{"HF_XET_HIGH_PERFORMANCE", "0"}, {"PYTHONWARNINGS", "default"}}));
  // Setting that variable through env_prepend does not bring it back either. The PYTHONWARNINGS
  // default appears here for SgLang, while the vLLM results above have none.
  EXPECT_EQ(env_of("m", {}, {{"HF_HUB_ENABLE_HF_TRANSFER", "1"}}, BackendKind::SgLang),
            (EnvMap{{"HF_XET_HIGH_PERFORMANCE", "1"},
                    {"PYTHONWARNINGS", "ignore::UserWarning:__main__"}}));
}

}  // namespace
}  // namespace tesmari::engine::recipe
