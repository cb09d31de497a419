/*
 * Prints a recipe's settings and launch command first, then a size estimate with a verdict for
 * each GPU found. A model that parses as a hub reference is looked up online; any other is
 * measured as a file on disk. The settings are written before either lookup, so they are visible
 * while the request runs and also when it finds nothing.
 */
#include "cli/show/show.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/fixed_point_text.hpp"
#include "cli/show/gpu_fit.hpp"
#include "config/daemon_config.hpp"
#include "engine/process/gpu.hpp"
#include "engine/recipe/command_display.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/launch_command.hpp"
#include "engine/recipe/model_path.hpp"
#include "engine/recipe/param_count.hpp"
#include "engine/recipe/vram_estimate.hpp"
#include "engine/recipe_store.hpp"
#include "hf/models/fetch_model_info.hpp"
#include "hf/models/model_ref.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::show {
namespace {

using engine::recipe::Recipe;

// Builds the text as one string, so the caller can join it with the command line in a single
// write. The environment heading appears when either of the two maps has an entry.
std::string recipe_lines(const Recipe& recipe) {
  std::string text = fmt::format("Name:      {}\nBackend:   {}\nModel:     {}\nRecipe:    {}\n",
                                 recipe.name, engine::recipe::listing_word(recipe.backend),
                                 recipe.model, platform::path_bytes(recipe.path));
  if (recipe.runtime) text += fmt::format("Runtime:   {}\n", *recipe.runtime);
  if (recipe.env.empty() && recipe.env_prepend.empty()) return text;
  text += "\nEnvironment:\n";
  for (const auto& [name, value] : recipe.env) {
    // The value goes through display_env_value together with its name, which keeps hub tokens
    // masked; the raw value must not be printed here.
    text += fmt::format("  {}={}\n", name, engine::recipe::display_env_value(name, value));
  }
  for (const auto& [name, value] : recipe.env_prepend) {
    // The line has the form a shell would use for prepending: name PATH with the shown value
    // /opt/bin gives PATH=/opt/bin:$PATH.
    text += fmt::format("  {}={}:${}\n", name, engine::recipe::display_env_value(name, value),
                        name);
  }
  return text;
}

std::string command_line(const Recipe& recipe) {
  // The configuration is loaded here and not asked of a running daemon, so a daemon started with
  // other settings may use a different command. A recipe that yields no command gives a "blocked"
  // line with the reason, and the rest of the output still follows.
  const auto launch = engine::recipe::build_launch_command(recipe, config::load_config());
  if (!launch) {
    return fmt::format("\nCommand:   blocked ({})\n", engine::recipe::fmt_engine_error(launch.error()));
  }
  // An empty argument list still leaves the blank after the program.
  const std::string shown =
      engine::recipe::display_command(*launch, engine::recipe::hf_token_env(recipe));
  return fmt::format("\nCommand:   {}{}\n", shown, launch->args.empty() ? " " : "");
}

// The parameter total is printed in every case, while pipeline, library and the breakdown by dtype
// appear just when the hub supplied them.
std::string hub_facts(const hf::models::HfModelInfo& info) {
  std::string text =
      fmt::format("Parameters: {}\n", engine::recipe::format_param_count(info.total_params));
  if (info.pipeline_tag) text += fmt::format("Pipeline:   {}\n", *info.pipeline_tag);
  if (info.library_name) text += fmt::format("Library:    {}\n", *info.library_name);
  if (!info.params_by_dtype.empty()) {
    text += "\nDtype breakdown:\n";
    for (const auto& [dtype, count] : info.params_by_dtype) {
      text += fmt::format("  {}: {} params\n", dtype, engine::recipe::format_param_count(count));
    }
  }
  return text;
}

// There are three ways out: model not found, facts without an estimate, and facts with an estimate
// and the GPU section. The notice is written before the slow request; everything after it is
// gathered and written once on each way out.
boost::asio::awaitable<void> hub_road(const Recipe& recipe, Console& console) {
  console.write_out("\nFetching model info from HuggingFace...\n");
  // One worker is enough for the single lookup awaited here.
  util::async::BlockingPool pool(1);
  const auto info = co_await hf::models::fetch_model_info(pool, recipe.model);
  if (!info) {
    console.write_out("  (not found on HuggingFace)\n");
    co_return;
  }
  std::string text = hub_facts(*info);
  // Without an estimate there is nothing to judge a GPU against, so the facts go out alone and the
  // GPU query is skipped.
  const auto estimate = engine::recipe::estimate_vram(*info);
  if (!estimate) {
    console.write_out(text);
    co_return;
  }
  text += fmt::format("\nVRAM estimate: {} GB\nPrimary dtype: {}\n",
                      fixed_point_text(estimate->vram_gb, 1), estimate->label);
  const auto gpus = co_await engine::process::list_gpus();
  if (gpus.empty()) {
    text += "\nNo NVIDIA GPU detected (nvidia-smi not available).\n";
  } else {
    text += "\nGPU compatibility:\n";
    for (const auto& gpu : gpus) {
      // This must stay the same conversion as in gpu_fit_line, or the symbol and the verdict on
      // one line could disagree. For 24576 MiB the total is 24.0, so an estimate of 20 is above
      // 19.2 and reads "tight fit".
      const double total = static_cast<double>(gpu.memory_total_mb) / 1024.0;
      text += fmt::format("{}: {}\n", gpu_fit_line(gpu, estimate->vram_gb),
                          gpu_fit(estimate->vram_gb, total).verdict);
    }
  }
  console.write_out(text);
}

// Estimates from the file's size alone. Unlike the hub section, its GPU lines carry the symbol
// without the verdict words, and nothing is said when no GPU is found.
boost::asio::awaitable<void> file_road(const Recipe& recipe, Console& console) {
  std::error_code error;
  const auto size =
      platform::file_size(util::utf8_path(engine::recipe::expand_tilde(recipe.model)), error);
  // A file whose size cannot be read ends the section silently; the settings are already on the
  // screen.
  if (error) co_return;
  const auto estimate = engine::recipe::estimate_vram_gguf(size);
  // The size is divided by 2^30, so 4831838208 bytes are shown as 4.5 GB.
  std::string text = fmt::format(
      "\nFile size:     {} GB\nVRAM estimate: {} GB (with overhead)\n",
      fixed_point_text(static_cast<double>(size) / static_cast<double>(1ULL << 30), 1),
      fixed_point_text(estimate.vram_gb, 1));
  const auto gpus = co_await engine::process::list_gpus();
  if (!gpus.empty()) {
    text += "\nGPU compatibility:\n";
    for (const auto& gpu : gpus) text += gpu_fit_line(gpu, estimate.vram_gb) + "\n";
  }
  console.write_out(text);
}

}  // namespace

boost::asio::awaitable<int> show(std::string model, Console& console) {
  const auto recipe = engine::recipe_store::resolve(model);
  if (!recipe) {
    console.write_err(fmt::format("Error: {}\n", engine::recipe::fmt_engine_error(recipe.error())));
    co_return 1;
  }
  console.write_out(recipe_lines(*recipe) + command_line(*recipe));
  // The parsed reference serves just as a test here; both branches work from the model text in the
  // recipe.
  if (hf::models::parse_model_ref(recipe->model)) {
    co_await hub_road(*recipe, console);
  } else {
    co_await file_road(*recipe, console);
  }
  co_return 0;
}

}  // namespace tesmari::cli::show
