#include "engine/recipe/launch_command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "support/recipe_of.hpp"
#include "support/temp_home.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::recipe_of;
using test_support::TempHome;

// "a b c" as a list, with "$HOME" standing for the home directory.
std::vector<std::string> words(const TempHome& home, std::string_view text) {
  constexpr std::string_view kHome = "$HOME";
  std::vector<std::string> out;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) {
    if (word.starts_with(kHome)) word.replace(0, kHome.size(), home.text());
    out.push_back(word);
  }
  return out;
}

Recipe named(std::string name, BackendKind kind, std::string model) {
  Recipe recipe = recipe_of(kind, std::move(model));
  recipe.name = std::move(name);
  return recipe;
}

class LaunchCommandTest : public ::testing::Test {
 protected:
  LaunchCommand build(const Recipe& recipe) const {
    auto command = build_launch_command(recipe, config_);
    EXPECT_TRUE(command.has_value()) << fmt_engine_error(command.error());
    return command.value_or(LaunchCommand{});
  }
  std::string failure(const Recipe& recipe) const {
    auto command = build_launch_command(recipe, config_);
    if (command) return "no failure";
    return fmt_engine_error(command.error());
  }
  std::vector<std::string> docker_head(std::string_view image) const {
    return words(home_, fmt::format("run --rm --ipc host --gpus all --ulimit memlock=-1 --ulimit "
                                    "stack=67108864 -p 127.0.0.1:11436:8000 -e "
                                    "HF_HOME=/root/.cache/huggingface -e HF_XET_HIGH_PERFORMANCE=1 "
                                    "-v $HOME/.cache/huggingface:/root/.cache/huggingface {}",
                                    image));
  }
  std::vector<std::string> plus(std::vector<std::string> head, std::string_view tail) const {
    for (std::string& word : words(home_, tail)) head.push_back(std::move(word));
    return head;
  }

  TempHome home_;
  config::DaemonConfig config_;
};

TEST_F(LaunchCommandTest, VllmRendersArgumentsInOrderAndImposesTheListenAddress) {
  Recipe recipe = named("r", BackendKind::Vllm, "~/m");
  recipe.args = {{"z", 7.000000000000001e17},
                 {"a", 2.0},
                 {"off", false},
                 {"on", true},
                 {"b", std::string("~/x")},
                 {"chat-template-kwargs", std::string("{}")},
                 {"port", std::int64_t{1}}};
  const LaunchCommand command = build(recipe);
  EXPECT_EQ(command.program, "vllm");
  EXPECT_EQ(command.args, words(home_,
                                "serve $HOME/m --z 700000000000000100 --a 2 --on --b $HOME/x "
                                "--default-chat-template-kwargs {} --port 11436 --host 127.0.0.1"));
}

TEST_F(LaunchCommandTest, ContainerKindsRunDockerWithTheirImageAndFixedListenAddress) {
  Recipe vllm = named("r", BackendKind::VllmDocker, "org/name");
  vllm.args = {{"gpu-memory-utilization", 0.9}, {"port", std::int64_t{1}}};
  // Neither a runtime nor a binary is consulted, even while binaries are disabled.
  vllm.runtime = "nowhere";
  vllm.binary = "/opt/own";
  LaunchCommand command = build(vllm);
  EXPECT_EQ(command.program, "docker");
  EXPECT_EQ(command.args, plus(docker_head("vllm/vllm-openai:latest"),
                               "org/name --gpu-memory-utilization 0.9 --port 8000 --host 0.0.0.0"));

  Recipe trtllm = named("t", BackendKind::TrtLlm, "~/m");
  trtllm.args = {{"port", std::int64_t{9000}}};
  command = build(trtllm);
  EXPECT_EQ(command.program, "docker");
  EXPECT_EQ(command.args, plus(docker_head("nvcr.io/nvidia/tensorrt-llm/release:latest"),
                               "trtllm-serve $HOME/m --host 0.0.0.0 --port 8000 --port 9000"));

  trtllm.image = "own/image:1";
  config_.backend_host = "::1";
  config_.backend_port_base = 12000;
  command = build(trtllm);
  EXPECT_EQ(command.args[11], "[::1]:12000:8000");
  EXPECT_EQ(command.args[18], "own/image:1");
}

// Every runtime kind, run through a named runtime whose path and arguments start with "~/".
TEST_F(LaunchCommandTest, BuildsTheWholeArgumentVectorOfEveryRuntimeKind) {
  config_.runtimes["rt"] = config::RuntimeConfig{"~/bin/p", {"~/r"}};
  const std::string listen = " --port 11436 --host 127.0.0.1";
  const std::pair<BackendKind, std::string> cases[] = {
      {BackendKind::Vllm, "serve $HOME/m --k v" + listen},
      {BackendKind::LlamaCpp, "--model $HOME/m --k v" + listen},
      {BackendKind::OpenVino, "--model $HOME/m --k v" + listen},
      {BackendKind::AceStep, "--k v" + listen},
      {BackendKind::UnslothStudio,
       "studio run --model $HOME/m --no-cloudflare --yes --k v" + listen},
      {BackendKind::SgLang, "serve --model-path $HOME/m --k v" + listen},
      {BackendKind::MlxVlm, "--model $HOME/m --k v" + listen},
      {BackendKind::Velquarin, "serve --model-path $HOME/m --k v" + listen},
      {BackendKind::Ollama, "serve"},
      {BackendKind::Lms, "load $HOME/m --yes"},
      {BackendKind::Tavolune, "$HOME/m --k v" + listen},
      {BackendKind::ExLlama, "--disable-auth True --model-dir $HOME --model-name m --k v" + listen},
      {BackendKind::Kelvorn, "--k v" + listen},
      {BackendKind::Dunel, "--k v" + listen},
  };
  for (const auto& [kind, expected] : cases) {
    Recipe recipe = named("r", kind, "~/m");
    recipe.runtime = "rt";
    recipe.args = {{"k", std::string("v")}};
    const LaunchCommand command = build(recipe);
    EXPECT_EQ(command.program, home_.text() + "/bin/p") << listing_word(kind);
    EXPECT_EQ(command.args, words(home_, "$HOME/r " + expected)) << listing_word(kind);
  }
}

TEST_F(LaunchCommandTest, SglangLaunchServerDropsServeAndTheRecipePortIsReplaced) {
  config_.runtimes["sglang"] = config::RuntimeConfig{"python", {"-m", "sglang.launch_server"}};
  Recipe recipe = named("s", BackendKind::SgLang, "org/name");
  recipe.args = {{"port", std::int64_t{9000}}};
  const LaunchCommand command = build(recipe);
  EXPECT_EQ(command.program, "python");
  EXPECT_EQ(command.args, words(home_,
                                "-m sglang.launch_server --model-path org/name --port 11436 "
                                "--host 127.0.0.1"));
}

TEST_F(LaunchCommandTest, LmsCarriesOverItsOptionsAndGetsNoListenFlags) {
  config_.runtimes["lms"] = config::RuntimeConfig{"lms", {}};
  Recipe recipe = named("l", BackendKind::Lms, "org/name");
  recipe.args = {{"context-length", std::int64_t{8192}}, {"port", std::int64_t{1}}};
  const LaunchCommand command = build(recipe);
  EXPECT_EQ(command.program, "lms");
  EXPECT_EQ(command.args, words(home_, "load org/name --yes --context-length 8192"));
}

TEST_F(LaunchCommandTest, AFlagThatEndsTheListKeepsNoValue) {
  Recipe recipe = named("r", BackendKind::Vllm, "m");
  recipe.args = {{"port", true}};
  EXPECT_EQ(build(recipe).args, words(home_, "serve m --port --host 127.0.0.1"));
}

TEST_F(LaunchCommandTest, ChoosesTheProgramByRuntimeThenBinaryThenDefault) {
  config_.runtimes["rt"] = config::RuntimeConfig{"/opt/rt", {}};
  config_.runtimes["openvino"] = config::RuntimeConfig{"/opt/ov", {"serve.py"}};

  // A runtime wins over a binary, even while binaries are disabled.
  Recipe both = named("b", BackendKind::Vllm, "m");
  both.runtime = "rt";
  both.binary = "/opt/own";
  EXPECT_EQ(build(both).program, "/opt/rt");

  Recipe own = named("own", BackendKind::AceStep, "m");
  own.binary = "~/own";
  EXPECT_EQ(failure(own),
            "Unsafe recipe: recipe 'own' specifies custom binary '~/own' but custom binaries are "
            "disabled; use a named runtime or start tesmari with --allow-custom-binaries");
  config_.allow_custom_binaries = true;
  EXPECT_EQ(build(own).program, home_.text() + "/own");
  EXPECT_EQ(build(own).args, words(home_, "--port 11436 --host 127.0.0.1"));

  Recipe npu = named("n", BackendKind::OpenVino, "m");
  npu.runtime = "npu-fast";
  EXPECT_EQ(build(npu).program, "/opt/ov");
  npu.runtime = "fast";
  EXPECT_EQ(failure(npu), "Unknown runtime: fast");
  // The fallback belongs to the openvino kind only.
  Recipe vllm_npu = named("v", BackendKind::Vllm, "m");
  vllm_npu.runtime = "npu";
  EXPECT_EQ(failure(vllm_npu), "Unknown runtime: npu");
}

TEST_F(LaunchCommandTest, KindsWithoutAUsableDefaultFail) {
  const Recipe acestep = named("music", BackendKind::AceStep, "m");
  EXPECT_EQ(failure(acestep),
            "Unsafe recipe: recipe 'music' uses backend 'acestep' and must specify a named "
            "runtime");
  const Recipe openvino = named("ov", BackendKind::OpenVino, "m");
  EXPECT_EQ(failure(openvino),
            "Unsafe recipe: recipe 'ov' uses backend 'openvino' but no OpenVINO runtime is "
            "configured; define [runtimes.openvino] or [runtimes.npu], or use a package build "
            "that bundles the NPU launcher");
  const Recipe sglang = named("s", BackendKind::SgLang, "m");
  EXPECT_EQ(failure(sglang), "Unknown runtime: sglang");
  config_.runtimes["npu"] = config::RuntimeConfig{"/opt/npu", {}};
  EXPECT_EQ(build(openvino).program, "/opt/npu");
}

}  // namespace
}  // namespace tesmari::engine::recipe
