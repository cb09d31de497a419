#include "daemon/server/recipe_list_route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/shared_gpu_probe.hpp"
#include "engine/recipe/fingerprint.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "support/async_test.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/shared_state_fixture.hpp"
#include "support/test_paths.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_support::Pages;
using test_support::ScopedEnv;
using test_support::ScriptedHttpServer;
using namespace std::chrono_literals;

// Recipe directories, a local model-hub cache under HF_HOME and the fake "nvidia-smi"
// first on PATH, printing the GPU list written to gpus_csv().
class RecipeListRouteTest : public test_support::ChildReapingTest {
 protected:
  fs::path gpus_csv() const { return tree.root() / "gpus.csv"; }

  // The answer of list_recipes as JSON, with the documentation sites given.
  ordered_json list(const SharedState& shared, hf::doc_links::DocSites sites) {
    const auto doc_index = std::make_shared<DocIndexCache>(std::move(sites));
    const net::Response response =
        test_support::run_async([&](asio::io_context& io) -> asio::awaitable<net::Response> {
          net::Request request =
              test_support::make_request(io.get_executor(), "GET", "/api/recipes");
          co_return co_await list_recipes(shared, doc_index, request);
        });
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("content-type"), "application/json");
    return ordered_json::parse(test_support::body_text(response));
  }

  test_support::RecipeTree tree;
  ScopedEnv path_{
      "PATH", fmt::format("{}:{}", test_support::fake_tools_dir().string(), std::getenv("PATH"))};
  ScopedEnv gpus_{"FAKE_NVIDIA_SMI_GPUS", gpus_csv().string()};
  ScopedEnv hf_home_{"HF_HOME", (tree.root() / "hf").string()};
};

hf::doc_links::DocSites closed_sites() {
  const auto closed =
      *net::http_origin(fmt::format("http://127.0.0.1:{}", test_support::closed_port()));
  return hf::doc_links::DocSites{closed, closed, 5s};
}

std::vector<std::string> member_names(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& member : object.items()) names.push_back(member.key());
  return names;
}

// The members of an entry in their fixed order, without the three that may be left out.
std::vector<std::string> members_with(std::vector<std::string> optional_ones) {
  std::vector<std::string> names;
  for (const char* name : {"name",
                           "backend",
                           "model_id",
                           "path",
                           "added_at_unix_ms",
                           "overrides_system",
                           "vram_required_gb",
                           "vram_cached_mb",
                           "total_params",
                           "dtype",
                           "fit",
                           "gpu_total_gb",
                           "context_length",
                           "max_slots",
                           "context_per_slot",
                           "runtime_context",
                           "context_clamped",
                           "gpu_memory_utilization",
                           "n_gpu_layers",
                           "cpu_offload_gb",
                           "max_context_length",
                           "system_ram_gb",
                           "kv_cache_bytes_per_token",
                           "vllm_doc_url",
                           "unsloth_doc_url",
                           "cap_vision",
                           "cap_video",
                           "cap_reasoning",
                           "cap_tool_calling",
                           "cap_code"}) {
    const std::string_view n = name;
    const bool omittable =
        n == "vram_cached_mb" || n == "runtime_context" || n == "context_clamped";
    if (!omittable || std::ranges::find(optional_ones, n) != optional_ones.end()) {
      names.emplace_back(name);
    }
  }
  return names;
}

TEST_F(RecipeListRouteTest, NoRecipesGiveAnEmptyArray) {
  EXPECT_EQ(list(test_support::empty_shared_state(), closed_sites()), ordered_json::array());
}

TEST_F(RecipeListRouteTest, EntriesCombineTheStateTheMachineTheHubCacheAndTheDocumentation) {
  tree.user("alpha.toml",
            "backend = \"vllm\"\nmodel = \"listorg/Alpha-7B\"\n[args]\nmax-model-len = 131072\n");
  tree.user("beta.toml", "backend = \"vllm\"\nmodel = \"listorg/Alpha-7B\"\n");
  const fs::path model_file = tree.write("models/local.gguf", "");
  fs::resize_file(model_file, 4ull << 30);  // sparse
  const fs::path local = tree.system(
      "local.toml", fmt::format("backend = \"llama-cpp\"\nmodel = \"{}\"\n", model_file.string()));
  const fs::path repo = tree.root() / "hf" / "hub" / "models--listorg--Alpha-7B";
  tree.write(repo / "refs" / "main", "r1");
  tree.write(repo / "snapshots" / "r1" / "config.json",
             R"({"max_position_embeddings": 131072, "num_hidden_layers": 32,)"
             R"( "num_key_value_heads": 8, "head_dim": 128})");
  tree.write(gpus_csv(), "0, Test GPU, 8192, 8000, 192\n");

  const SharedState shared = test_support::empty_shared_state();
  {
    LoadedModel alpha =
        test_support::loaded_model(context.get_executor(), "alpha", 11436, 5s, 32768);
    alpha.process.recipe.model = "listorg/Alpha-7B";
    const auto state = shared.write();
    state->loaded.emplace(model_key(alpha.process.recipe.path), std::move(alpha));
    state->vram_cache.entries.emplace(
        engine::recipe::recipe_fingerprint(*engine::recipe::load_recipe(local)),
        VramCacheEntry{"local", 3000, 1});
  }

  const auto pages = std::make_shared<Pages>();
  ScriptedHttpServer vllm(test_support::serve_pages(pages));
  const std::string page = vllm.url("/projects/recipes/en/latest/listorg/Alpha.html");
  (*pages)["/projects/recipes/en/latest/sitemap.xml"] = "<loc>" + page + "</loc>";
  hf::doc_links::DocSites sites = closed_sites();
  sites.vllm = *net::http_origin(page);

  const ordered_json entries = list(shared, sites);
  ASSERT_EQ(entries.size(), 3u);
  const ordered_json& alpha = entries[0];
  const ordered_json& beta = entries[1];
  const ordered_json& local_entry = entries[2];

  EXPECT_EQ(member_names(alpha), members_with({"runtime_context", "context_clamped"}));
  EXPECT_EQ(alpha["name"], "alpha");
  EXPECT_EQ(alpha["backend"], "vllm");
  EXPECT_EQ(alpha["context_length"], 32768);
  EXPECT_EQ(alpha["runtime_context"], 32768);
  EXPECT_EQ(alpha["context_clamped"], true);
  EXPECT_EQ(alpha["max_context_length"], 131072);
  EXPECT_EQ(alpha["kv_cache_bytes_per_token"], 131072);
  EXPECT_EQ(alpha["total_params"], 0);
  EXPECT_EQ(alpha["vram_required_gb"], nullptr);
  EXPECT_EQ(alpha["fit"], nullptr);
  EXPECT_EQ(alpha["gpu_total_gb"], 8.0);
  EXPECT_TRUE(alpha["system_ram_gb"].is_number());
  EXPECT_EQ(alpha["vllm_doc_url"], page);
  EXPECT_EQ(alpha["unsloth_doc_url"], nullptr);

  // The loaded back-end is found through the model the two recipes share.
  EXPECT_EQ(member_names(beta), members_with({"runtime_context"}));
  EXPECT_EQ(beta["runtime_context"], 32768);
  EXPECT_EQ(beta["context_length"], nullptr);
  EXPECT_EQ(beta["vllm_doc_url"], page);

  EXPECT_EQ(member_names(local_entry), members_with({"vram_cached_mb"}));
  EXPECT_EQ(local_entry["path"], local.string());
  EXPECT_EQ(local_entry["dtype"], "gguf");
  EXPECT_EQ(local_entry["vram_required_gb"], 4.8);
  EXPECT_EQ(local_entry["fit"], "yes");
  EXPECT_EQ(local_entry["vram_cached_mb"], 3000);
  EXPECT_EQ(local_entry["total_params"], nullptr);
  EXPECT_EQ(local_entry["vllm_doc_url"], nullptr);
}

TEST_F(RecipeListRouteTest, WithoutAGpuOrDocumentationSitesTheFactsAreNull) {
  const fs::path model_file = tree.write("models/local.gguf", std::string(1024, 'x'));
  tree.user("local.toml",
            fmt::format("backend = \"llama-cpp\"\nmodel = \"{}\"\n", model_file.string()));
  tree.user("hub.toml", "backend = \"vllm\"\nmodel = \"Qwen/Qwen2.5-VL-7B-Instruct\"\n");
  const ScopedEnv no_gpu("FAKE_NVIDIA_SMI_EXIT", "9");

  const ordered_json entries = list(test_support::empty_shared_state(), closed_sites());
  ASSERT_EQ(entries.size(), 2u);
  for (const ordered_json& entry : entries) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    EXPECT_EQ(entry["fit"], nullptr);
    EXPECT_EQ(entry["gpu_total_gb"], nullptr);
    EXPECT_EQ(entry["vllm_doc_url"], nullptr);
    EXPECT_EQ(entry["unsloth_doc_url"], nullptr);
  }
  EXPECT_TRUE(entries[1]["vram_required_gb"].is_number());
}

// Listings ask the daemon's shared GPU list: the requests that come together, and those
// within the reuse time after, run "nvidia-smi" once between them, also when it fails.
TEST_F(RecipeListRouteTest, ListingsShareOneGpuQueryAndReuseItBriefly) {
  tree.user("alpha.toml", "backend = \"vllm\"\nmodel = \"listorg/Alpha-7B\"\n");
  tree.write(gpus_csv(), "0, Test GPU, 8192, 8000, 192\n");
  const fs::path tool_log = tree.root() / "tools.log";
  const ScopedEnv log("FAKE_TOOL_LOG", tool_log.string());
  const auto queries = [&] {
    std::ifstream lines(tool_log);
    return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(),
                      '\n');
  };
  constexpr int kTogether = 8;

  for (const bool gpu_answers : {true, false}) {
    SCOPED_TRACE(gpu_answers ? "a GPU" : "nvidia-smi fails");
    fs::remove(tool_log);
    const ScopedEnv failing("FAKE_NVIDIA_SMI_EXIT", gpu_answers ? std::nullopt
                                                                 : std::optional<std::string>("9"));
    const ordered_json gpu_total = gpu_answers ? ordered_json(8.0) : ordered_json(nullptr);
    auto now = std::chrono::steady_clock::now();
    const SharedState shared = new_shared_state(
        config::DaemonConfig{}, log_buffer::LogBuffer::create(), std::nullopt,
        std::make_shared<SharedGpuProbe>(std::make_shared<NvidiaSmiProbe>(), kGpuListReuse,
                                         [&] { return now; }));
    const auto doc_index = std::make_shared<DocIndexCache>(closed_sites());

    std::mutex answers;
    std::vector<ordered_json> together;  // guarded by answers
    std::atomic<int> answered = 0;
    test_support::run_async([&](asio::io_context& io) -> asio::awaitable<void> {
      for (int i = 0; i < kTogether; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
              net::Request request =
                  test_support::make_request(io.get_executor(), "GET", "/api/recipes");
              const net::Response response = co_await list_recipes(shared, doc_index, request);
              const std::lock_guard lock(answers);
              together.push_back(ordered_json::parse(test_support::body_text(response)));
              ++answered;
            },
            asio::detached);
      }
      co_await test_support::eventually([&] { return answered == kTogether; },
                                        test_support::kPatience);
    });
    ASSERT_EQ(together.size(), kTogether);
    for (const ordered_json& entries : together) EXPECT_EQ(entries[0]["gpu_total_gb"], gpu_total);
    EXPECT_EQ(list(shared, closed_sites())[0]["gpu_total_gb"], gpu_total);
    EXPECT_EQ(queries(), 1);

    now += kGpuListReuse;
    EXPECT_EQ(list(shared, closed_sites())[0]["gpu_total_gb"], gpu_total);
    EXPECT_EQ(queries(), 2) << "a list as old as the reuse time is not used";
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
