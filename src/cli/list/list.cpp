/*
 * Gathers recipes, GPUs and the daemon's answer in turn, has the rows built from them and writes
 * the table with the GPU line below. Loading the recipes comes first because an empty result ends
 * the command before the slower questions are asked. The daemon adds just the running marks, so a
 * failed exchange costs those marks and not the table.
 */
#include "cli/list/list.hpp"

#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/daemon_client.hpp"
#include "cli/list/recipe_table.hpp"
#include "cli/list/running_recipes.hpp"
#include "cli/list/short_gpu_name.hpp"
#include "config/dirs.hpp"
#include "engine/process/gpu.hpp"
#include "engine/recipe_store.hpp"
#include "platform/platform.hpp"

namespace tesmari::cli::list {
namespace {

std::string no_recipes_text() {
  std::string text = "No recipes found.\nRecipe directories:\n";
  for (const config::RecipeDir& dir : config::recipe_dirs()) {
    text += fmt::format("  {}\n", platform::path_bytes(dir.path));
  }
  return text;
}

// What the daemon says runs: nothing when it does not answer in time. An answer too large
// to read is an error, not "nothing runs".
boost::asio::awaitable<std::expected<RunningRecipes, net::HttpError>> ask_running(
    const DaemonClient& client) {
  auto answer = co_await client.send(net::HttpRequest::get(client.url("/api/status")));
  // Has to come before the general failure test below, which would turn a too large answer into
  // "nothing runs".
  if (answer_too_large(answer)) {
    co_return std::unexpected(std::move(answer.error()));
  }
  if (!answer) co_return RunningRecipes{};
  co_return running_recipes(answer->body);
}

}  // namespace

boost::asio::awaitable<int> list(Console& console) {
  const std::vector<engine::recipe::Recipe> recipes = engine::recipe_store::load_all();
  if (recipes.empty()) {
    console.write_out(no_recipes_text());
    co_return 0;
  }
  const std::vector<engine::process::GpuInfo> gpus = co_await engine::process::list_gpus();
  util::async::BlockingPool pool(1);
  const DaemonClient client =
      co_await DaemonClient::for_configured_daemon(pool, kStatusLimit, kStatusAnswerBound);
  const auto running = co_await ask_running(client);
  // With an error in `running` the rows are built from empty name sets, so the table still
  // appears, without running marks.
  const std::vector<RecipeRow> rows =
      recipe_rows(recipes, gpus, running.value_or(RunningRecipes{}));
  console.write_out(table_text(rows) + gpu_line(gpus));
  // Reported after the table, so the user gets both the recipes and the reason for the exit code
  // 1.
  if (!running) {
    report_failed_exchange(console, client.base_url(), running.error(), kDiagnoseHint);
    co_return 1;
  }
  co_return 0;
}

}  // namespace tesmari::cli::list
