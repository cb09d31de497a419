/*
 * Checks what build_launch_command makes of a Recipe and a DaemonConfig: the program with its
 * argument list, or the error text when there is no command. Tests pass recipes through build or
 * failure, and expected lists are written as plain text that words splits and expands. For
 * container kinds, docker_head gives the shared docker part up to the image and plus appends what
 * follows it. The fixture is new for each test, but within a test a change to config_ stays in
 * force, so the order of checks matters.
 */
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
    // The text is split before the home directory goes in, so a home path with a space in it still
    // yields one word. Only a leading "$HOME" is replaced, which is enough for the -v mount in
    // docker_head.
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
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // success. The empty command returned after a failure lets the test go on.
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

TEST_F(LaunchCommandTest, BuildsTheWorkedExamples) {
  config_.runtimes["sglang"] = config::RuntimeConfig{"python", {"-m", "sglang.launch_server"}};
  config_.runtimes["lms"] = config::RuntimeConfig{"lms", {}};
  struct Example {
    Recipe recipe;
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Example> examples;

  Recipe vllm = named("v", BackendKind::Vllm, "~/m");
  // The nearest double to 7.000000000000001e17 is 700000000000000128, yet the expected text ends
  // in 100: the shortest digits that identify the double, padded with zeros and without an
  // exponent. Likewise 2.0 becomes 2. A false value drops its flag, a true one leaves it bare, and
  // "~/" is expanded in values as in the model. Port 1 gives way to 11436.
  vllm.args = {{"z", 7.000000000000001e17},
               {"a", 2.0},
               {"off", false},
               {"on", true},
               {"b", std::string("~/x")},
               {"chat-template-kwargs", std::string("{}")},
               {"port", std::int64_t{1}}};
  // chat-template-kwargs is renamed on the way out. The braces stay literal because this text goes
  // straight to words, not through fmt::format as in docker_head.
  examples.push_back({vllm, "vllm",
                      words(home_,
                            "serve $HOME/m --z 700000000000000100 --a 2 --on --b $HOME/x "
                            "--default-chat-template-kwargs {} --port 11436 --host 127.0.0.1")});

  Recipe docker = named("d", BackendKind::VllmDocker, "org/name");
  docker.args = {{"gpu-memory-utilization", 0.9}};
  examples.push_back({docker, "docker",
                      plus(docker_head("vllm/vllm-openai:latest"),
                           "org/name --gpu-memory-utilization 0.9 --host 0.0.0.0 --port 8000")});

  examples.push_back({named("t", BackendKind::TrtLlm, "org/name"), "docker",
                      plus(docker_head("nvcr.io/nvidia/tensorrt-llm/release:latest"),
                           "trtllm-serve org/name --host 0.0.0.0 --port 8000")});

  // The leading "serve" goes for "launch_server"; the recipe's own port is replaced.
  Recipe sglang = named("s", BackendKind::SgLang, "org/name");
  sglang.args = {{"port", std::int64_t{9000}}};
  examples.push_back(
      {sglang, "python",
       words(home_,
             "-m sglang.launch_server --model-path org/name --port 11436 --host 127.0.0.1")});

  // lms gets no listen flags and renders only what its load command takes over.
  Recipe lms = named("l", BackendKind::Lms, "org/name");
  lms.args = {{"context-length", std::int64_t{8192}}, {"port", std::int64_t{1}}};
  examples.push_back({lms, "lms", words(home_, "load org/name --yes --context-length 8192")});

  for (const Example& example : examples) {
    const LaunchCommand command = build(example.recipe);
    EXPECT_EQ(command.program, example.program) << example.recipe.name;
    EXPECT_EQ(command.args, example.args) << example.recipe.name;
  }
}

TEST_F(LaunchCommandTest, ContainerKindsKeepTheirOwnProgramAndListenAddress) {
  Recipe vllm = named("r", BackendKind::VllmDocker, "org/name");
  // Both flags are already in the recipe, so their values are replaced where they stand: port
  // stays before host, whereas flags that have to be added come as host, then port.
  vllm.args = {{"port", std::int64_t{1}}, {"host", std::string("10.0.0.1")}};
  // Neither a runtime nor a binary is consulted, even while binaries are disabled.
  vllm.runtime = "nowhere";
  vllm.binary = "/opt/own";
  LaunchCommand command = build(vllm);
  EXPECT_EQ(command.program, "docker");
  EXPECT_EQ(command.args,
            plus(docker_head("vllm/vllm-openai:latest"), "org/name --port 8000 --host 0.0.0.0"));

  // trtllm's fixed address comes first; the recipe's own flags follow it unchanged.
  Recipe trtllm = named("t", BackendKind::TrtLlm, "~/m");
  trtllm.args = {{"port", std::int64_t{9000}}};
  command = build(trtllm);
  EXPECT_EQ(command.args, plus(docker_head("nvcr.io/nvidia/tensorrt-llm/release:latest"),
                               "trtllm-serve $HOME/m --host 0.0.0.0 --port 8000 --port 9000"));

  trtllm.image = "own/image:1";
  config_.backend_host = "::1";
  config_.backend_port_base = 12000;
  command = build(trtllm);
  // Counted from zero, word 11 is the value of -p and word 18 the image. The IPv6 host needs
  // brackets to keep its colons apart from those between the ports. The container side stays 8000
  // although the outer port moves to 12000.
  EXPECT_EQ(command.args[11], "[::1]:12000:8000");
  EXPECT_EQ(command.args[18], "own/image:1");
}

// Every runtime kind, run through a named runtime whose path and arguments start with "~/".
TEST_F(LaunchCommandTest, BuildsTheWholeArgumentVectorOfEveryRuntimeKind) {
  config_.runtimes["rt"] = config::RuntimeConfig{"~/bin/p", {"~/r"}};
  const std::string listen = " --port 11436 --host 127.0.0.1";
  // AceStep, Kelvorn and Dunel leave the model out; Ollama also drops the recipe's flags and the
  // listen address, and Lms drops k. ExLlama splits "~/m" into the directory $HOME and the name m.
  // SgLang keeps its leading serve here, unlike with the sglang.launch_server runtime in
  // BuildsTheWorkedExamples.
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

TEST_F(LaunchCommandTest, AFlagThatEndsTheListKeepsNoValue) {
  Recipe recipe = named("r", BackendKind::Vllm, "m");
  // A true value renders as a bare --port at the very end, with no word after it to replace. The
  // flag still counts as present, so only --host is added.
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
  // Has to be checked before custom binaries are allowed below. The message quotes "~/own" as
  // written; only the built program has it expanded.
  EXPECT_EQ(failure(own),
            "Unsafe recipe: recipe 'own' specifies custom binary '~/own' but custom binaries are "
            "disabled; use a named runtime or start tesmari with --allow-custom-binaries");
  config_.allow_custom_binaries = true;
  EXPECT_EQ(build(own).program, home_.text() + "/own");
  EXPECT_EQ(build(own).args, words(home_, "--port 11436 --host 127.0.0.1"));

  Recipe npu = named("n", BackendKind::OpenVino, "m");
  // No runtime called npu-fast is configured, so the openvino entry is used instead. The name fast
  // gets no such fallback, although the kind is the same.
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
  // Without a runtime in the recipe, this kind looks up one called sglang, hence the plain lookup
  // error.
  EXPECT_EQ(failure(sglang), "Unknown runtime: sglang");
  // An npu entry also serves an openvino recipe that names no runtime. It is added last because
  // the same recipe must fail above.
  config_.runtimes["npu"] = config::RuntimeConfig{"/opt/npu", {}};
  EXPECT_EQ(build(openvino).program, "/opt/npu");
}

}  // namespace
}  // namespace tesmari::engine::recipe
