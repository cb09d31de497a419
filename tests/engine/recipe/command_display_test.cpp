/*
 * Checks how a launch command and its environment are turned into text for display without showing
 * hub tokens. Secrets are found in two ways: by position, after a token flag or variable name, and
 * by value, wherever a known token occurs inside a word.
 */
#include "engine/recipe/command_display.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;

TEST(CommandDisplay, MasksHubTokensWhereverTheyAppear) {
  // The blanks around this value are trimmed before the search, because the bare word hf_daemon is
  // masked below.
  ScopedEnv daemon_token("HF_TOKEN", " hf_daemon ");
  ScopedEnv no_hub_token("HUGGING_FACE_HUB_TOKEN", std::nullopt);
  const LaunchCommand command{
      "vllm",
      {"serve", "m", "--hf-token", "hf_literal", "--x", "pre-hf_fromfile-post", "--y", "hf_daemon",
       "-e", "HUGGING_FACE_HUB_TOKEN=hf_other", "--hf-token=hf_inline", "--port", "11436"}};
  const EnvMap env = {{"HF_TOKEN", "hf_fromfile"}, {"HF_XET_HIGH_PERFORMANCE", "1"}};
  // hf_fromfile is masked inside a longer word because the passed environment holds it; hf_literal
  // is known only by the flag before it.
  EXPECT_EQ(display_command(command, env),
            "vllm serve m --hf-token **** --x pre-****-post --y **** -e "
            "HUGGING_FACE_HUB_TOKEN=**** --hf-token=**** --port 11436");
}

TEST(CommandDisplay, LeavesACommandWithoutTokensAsIs) {
  ScopedEnv no_token("HF_TOKEN", std::nullopt);
  ScopedEnv blank_token("HUGGING_FACE_HUB_TOKEN", " ");
  const LaunchCommand command{"llama-server", {"--model", "", "--port", "1"}};
  EXPECT_EQ(display_command(command, {{"HF_TOKEN", ""}}), "llama-server --model  --port 1");
}

TEST(CommandDisplay, MasksTokenVariablesOfAnEnvironment) {
  EXPECT_EQ(display_env_value("HF_TOKEN", "hf_abc"), kMaskedSecret);
  EXPECT_EQ(display_env_value("HUGGING_FACE_HUB_TOKEN", "hf_abc"), kMaskedSecret);
  // Variable names are matched by case, so this value stays visible.
  EXPECT_EQ(display_env_value("hf_token", "x"), "x");
  EXPECT_EQ(display_env_value("PATH", "/bin"), "/bin");
}

}  // namespace
}  // namespace tesmari::engine::recipe
