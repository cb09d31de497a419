#include "cli/show/show.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "cli/show/gpu_fit.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"

namespace tesmari::cli::show {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

TEST(GpuFit, ComparesWithTheTotalEqualityIncluded) {
  EXPECT_EQ(gpu_fit(8.0, 10.0).verdict, "fits comfortably");
  EXPECT_EQ(gpu_fit(8.5, 10.0).verdict, "tight fit");
  EXPECT_EQ(gpu_fit(10.0, 10.0).symbol, "⚠");
  EXPECT_EQ(gpu_fit(10.01, 10.0).verdict, "does NOT fit");
  const engine::process::GpuInfo gpu{.index = 0, .name = "Card", .memory_total_mb = 24564,
                                     .memory_free_mb = 12800};
  EXPECT_EQ(gpu_fit_line(gpu, 30.0), "  ✗ Card (24 GB total, 12 GB free)");
}

// A recipe tree whose GPU tool reports one 24 GiB card, and whose model hub is `hub_url`.
class ShowFixture {
 public:
  explicit ShowFixture(std::string hub_url)
      : path_("PATH", (tree_.root() / "bin").string()), hub_("HF_ENDPOINT", std::move(hub_url)) {
    const auto tool = tree_.write("bin/nvidia-smi",
                                  "#!/bin/sh\necho '0, Card, 24576, 20480, 4096'\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }

  const test_support::RecipeTree& tree() const { return tree_; }

  int run(std::string model, RecordingConsole& console) const {
    return test_support::run_async(
        [&](boost::asio::io_context&) { return show(std::move(model), console); });
  }

 private:
  test_support::RecipeTree tree_;
  test_support::ScopedEnv path_;
  test_support::ScopedEnv hub_;
};

TEST(Show, AnUnknownRecipeIsAnError) {
  ShowFixture fixture("http://127.0.0.1:1");
  RecordingConsole console;
  EXPECT_EQ(fixture.run("nothing", console), 1);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "Error: Recipe not found: nothing\n");
}

TEST(Show, FileRoadWithMaskedEnvironment) {
  ShowFixture fixture("http://127.0.0.1:1");
  const auto model = fixture.tree().write("models/m.gguf", std::string(3 << 20, 'x'));
  const auto recipe = fixture.tree().user(
      "local.toml", fmt::format("backend = \"llama-cpp\"\nmodel = \"{}\"\n[env]\nHF_TOKEN = "
                                "\"hf_secret\"\n[env-prepend]\nPATH = \"/opt/bin\"\n",
                                model.string()));
  RecordingConsole console;
  EXPECT_EQ(fixture.run("local", console), 0);
  const std::string out = console.out();
  EXPECT_TRUE(out.starts_with(fmt::format(
      "Name:      local\nBackend:   llama.cpp\nModel:     {}\nRecipe:    {}\n\nEnvironment:\n"
      "  HF_TOKEN=****\n  PATH=/opt/bin:$PATH\n\nCommand:   ",
      model.string(), recipe.string())))
      << out;
  EXPECT_FALSE(out.contains("hf_secret")) << out;
  EXPECT_TRUE(out.ends_with("\n\nFile size:     0.0 GB\nVRAM estimate: 0.0 GB (with overhead)\n"
                            "\nGPU compatibility:\n  ✓ Card (24 GB total, 20 GB free)\n"))
      << out;
}

TEST(Show, AMissingModelFileEndsAfterTheCommand) {
  ShowFixture fixture("http://127.0.0.1:1");
  fixture.tree().user("gone.toml", "backend = \"llama-cpp\"\nmodel = \"./absent.gguf\"\n");
  RecordingConsole console;
  EXPECT_EQ(fixture.run("gone", console), 0);
  const std::string out = console.out();
  EXPECT_TRUE(out.ends_with("127.0.0.1\n") && out.contains("\nCommand:   ")) << out;
  EXPECT_FALSE(out.contains("File size")) << out;
}

ScriptedHttpServer::Script fake_hub() {
  return [](test_support::ScriptedConnection& connection) -> boost::asio::awaitable<void> {
    const std::string target = test_support::request_target(connection.request());
    if (target == "/api/models/show-test/seven") {
      co_await connection.send(http_answer(
          "200 OK", R"({"pipeline_tag":"text-generation","library_name":"transformers",)"
                    R"("safetensors":{"total":7615616512,"parameters":{"BF16":7615616512}}})"));
    } else if (target == "/show-test/seven/raw/main/config.json") {
      co_await connection.send(http_answer("200 OK", R"({"max_position_embeddings":32768})"));
    } else {
      co_await connection.send(http_answer("404 Not Found", "{}"));
    }
  };
}

TEST(Show, HubRoadAsksOnceAndThenUsesItsCache) {
  ScriptedHttpServer hub(fake_hub());
  ShowFixture fixture(hub.url(""));
  fixture.tree().user("seven.toml", "backend = \"vllm\"\nmodel = \"show-test/seven\"\n");
  RecordingConsole first;
  EXPECT_EQ(fixture.run("seven", first), 0);
  const std::string out = first.out();
  EXPECT_TRUE(out.contains("\nFetching model info from HuggingFace...\nParameters: 7.6B\n"
                           "Pipeline:   text-generation\nLibrary:    transformers\n"
                           "\nDtype breakdown:\n  BF16: 7.6B params\n\nVRAM estimate: "))
      << out;
  EXPECT_TRUE(out.contains("\nGPU compatibility:\n  ✓ Card (24 GB total, 20 GB free): "
                           "fits comfortably\n"))
      << out;
  ASSERT_EQ(hub.requests().size(), 2u);

  RecordingConsole second;
  EXPECT_EQ(fixture.run("seven", second), 0);
  EXPECT_EQ(second.out(), out);
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST(Show, AModelTheHubDoesNotKnow) {
  ScriptedHttpServer hub(fake_hub());
  ShowFixture fixture(hub.url(""));
  fixture.tree().user("other.toml", "backend = \"vllm\"\nmodel = \"show-test/unknown\"\n");
  RecordingConsole console;
  EXPECT_EQ(fixture.run("other", console), 0);
  EXPECT_TRUE(console.out().ends_with(
      "\nFetching model info from HuggingFace...\n  (not found on HuggingFace)\n"))
      << console.out();
}

}  // namespace
}  // namespace tesmari::cli::show
