#include "cli/status/status.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/daemon_client.hpp"
#include "cli/status/model_sections.hpp"
#include "config/daemon_config.hpp"
#include "config/dirs.hpp"
#include "engine/recipe/vision.hpp"
#include "engine/recipe_store.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/json_read.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::status {
namespace {

namespace fs = std::filesystem;
using engine::recipe::Recipe;

constexpr std::string_view kStartHint =
    "Run `tesmari doctor` to diagnose, or `tesmari serve` to start.";

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(platform::status(path, error));
}

// "Daemon", the URL and the configuration file lines.
std::string report_start(std::string_view base_url) {
  std::string text = fmt::format("Daemon\n  URL:           {}\n", base_url);
  if (const auto dir = config::config_dir()) {
    const fs::path user_file = *dir / "config.toml";
    text += fmt::format("  Config:        {}{}\n", util::path_text(user_file),
                        file_exists(user_file) ? "" : " (missing)");
  }
  const fs::path system_file = platform::system_dir() / "config.toml";
  if (file_exists(system_file)) {
    text += fmt::format("  System config: {}\n", util::path_text(system_file));
  }
  return text;
}

std::string_view on_off(bool value) {
  return value ? "on" : "off";
}

std::string local_report(const config::DaemonConfig& local, Colour colour) {
  std::string text = fmt::format("  Port:          {} (from local config)\n", local.daemon_port);
  text += "  Reachable:     no\n\nLocal config (daemon not running — not live)\n";
  text += fmt::format("  Backend host:  {}\n", local.backend_host);
  text += fmt::format("  Backend ports: {}+\n", local.backend_port_base);
  text += fmt::format("  Keep-alive:    {}s\n", local.keepalive_secs);
  text += fmt::format("  Auto-load:     {}\n", local.auto_load);
  text += fmt::format("  Auto-evict:    {}\n", local.auto_evict);
  text += fmt::format("  Debug mode:    {}\n", on_off(local.verbose));
  text += fmt::format("  Custom bins:   {}\n", local.allow_custom_binaries);
  const auto dirs = config::recipe_dirs();
  if (!dirs.empty()) text += "\nRecipe dirs (local, daemon not running)\n";
  for (const config::RecipeDir& dir : dirs) {
    text += fmt::format("  {} ({})\n", util::path_text(dir.path), dir.user ? "user" : "system");
  }
  const std::optional<Recipe> default_recipe = find_default_recipe();
  text += default_model_section(default_recipe ? &*default_recipe : nullptr, std::nullopt, colour);
  return text;
}

std::string live_settings(const nlohmann::json& answer, const config::DaemonConfig& local) {
  const bool auto_load = bool_member(answer, "auto_load").value_or(local.auto_load);
  std::string text = fmt::format("  Port:          {}\n",
                                 count_member(answer, "daemon_port").value_or(local.daemon_port));
  text += "  Reachable:     yes\n\nConfig (live)\n";
  text += fmt::format("  Backend host:  {}\n",
                      text_member(answer, "backend_host").value_or(local.backend_host));
  text += fmt::format("  Backend ports: {}+ (first free)\n",
                      count_member(answer, "backend_port_base").value_or(local.backend_port_base));
  text += fmt::format("  Keep-alive:    {}s\n",
                      count_member(answer, "keepalive_secs").value_or(local.keepalive_secs));
  text += fmt::format("  Auto-load:     {}\n", auto_load);
  if (!auto_load) {
    text += "  State:         DOWN — run `tesmari up` to enable model loading\n";
  }
  text += fmt::format("  Auto-evict:    {}\n",
                      bool_member(answer, "auto_evict").value_or(local.auto_evict));
  text += fmt::format("  Debug mode:    {}\n", on_off(flag_member(answer, "verbose")));
  text += fmt::format(
      "  Custom bins:   {}\n",
      bool_member(answer, "allow_custom_binaries").value_or(local.allow_custom_binaries));
  text += fmt::format(
      "  Health check:  {}s timeout\n",
      count_member(answer, "health_check_timeout_secs").value_or(local.health_check_secs));
  if (const auto comfyui = text_member(answer, "comfyui_url"); comfyui && !comfyui->empty()) {
    text += fmt::format("  ComfyUI:       {}\n", *comfyui);
  }
  return text;
}

std::string live_recipe_dirs(const nlohmann::json& answer) {
  const nlohmann::json* dirs = list_member(answer, "recipe_dirs");
  if (dirs == nullptr || dirs->empty()) return "";
  std::string text = "\nRecipe dirs\n";
  for (const nlohmann::json& dir : *dirs) {
    text += fmt::format("  {} ({})\n", text_member(dir, "path").value_or("?"),
                        text_member(dir, "source").value_or("?"));
  }
  return text;
}

std::size_t list_length(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* list = list_member(answer, key);
  return list == nullptr ? 0 : list->size();
}

std::string queue_entries(const nlohmann::json& answer, std::string_view key,
                          std::string_view label, std::string_view style, Colour colour) {
  std::string text;
  const nlohmann::json* list = list_member(answer, key);
  if (list == nullptr) return text;
  for (const nlohmann::json& entry : *list) {
    const auto prompt = text_member(entry, "prompt");
    const std::string preview =
        prompt && !prompt->empty() ? fmt::format("  prompt: \"{}\"", *prompt) : "";
    text += fmt::format("  {} #{} model={}{}\n", styled(style, label, colour),
                        text_member(entry, "id").value_or("?"),
                        text_member(entry, "model").value_or("?"), preview);
  }
  return text;
}

std::string occupancy(const nlohmann::json& answer, Colour colour) {
  const std::size_t running = list_length(answer, "queue_running");
  const std::size_t pending = list_length(answer, "queue_pending");
  const std::uint64_t total = count_member(answer, "queue_size").value_or(running + pending);
  const std::uint64_t in_flight = count_member(answer, "in_flight").value_or(0);
  std::string text;
  if (flag_member(answer, "busy") || in_flight != 0 || total != 0) {
    text += fmt::format("\nInference      {}  {}\n", styled(kAccentStyle, "busy", colour),
                        styled(kDimStyle, fmt::format("{} in flight", in_flight), colour));
  }
  text += "\n";
  if (total == 0) {
    return text + fmt::format("Queue          {}  {}\n", styled(kGreenStyle, "idle", colour),
                              styled(kDimStyle, "(0 running, 0 pending)", colour));
  }
  text += fmt::format(
      "Queue          {}  {}\n", styled(kAccentStyle, "busy", colour),
      styled(kDimStyle, fmt::format("({} running, {} pending, total: {})", running, pending, total),
             colour));
  text += queue_entries(answer, "queue_running", "[running]", kGreenStyle, colour);
  text += queue_entries(answer, "queue_pending", "[pending]", kAccentStyle, colour);
  return text;
}

bool resolved_vision(std::string_view recipe_name) {
  const auto recipe = engine::recipe_store::resolve(recipe_name);
  return recipe && engine::recipe::has_vision(*recipe);
}

std::string live_report(const nlohmann::json& answer, const config::DaemonConfig& local,
                        Colour colour) {
  std::string text = live_settings(answer, local) + live_recipe_dirs(answer);
  const std::optional<Recipe> default_recipe = find_default_recipe();
  const Recipe* recipe = default_recipe ? &*default_recipe : nullptr;
  const std::optional<std::string> state =
      recipe != nullptr ? default_model_state(answer, *recipe) : std::nullopt;
  text += default_model_section(recipe, state, colour);
  text += occupancy(answer, colour);
  text += "\n" + loaded_models_section(answer, recipe, resolved_vision, colour);
  return text;
}

}  // namespace

boost::asio::awaitable<int> status(Console& console) {
  util::async::BlockingPool pool(1);
  const Colour colour = colour_from_env();
  const config::DaemonConfig local = co_await pool.run([] { return config::load_config(); });
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  console.write_out(co_await pool.run([&] { return report_start(client.base_url()); }));
  const auto answer = co_await client.send(net::HttpRequest::get(client.url("/api/status")));
  if (answer_too_large(answer)) {
    report_failed_exchange(console, client.base_url(), answer.error(), kStartHint);
    co_return 1;
  }
  if (!answer) {
    console.write_out(co_await pool.run([&] { return local_report(local, colour); }));
    console.write_err("\n");
    report_not_reachable(console, client.base_url(), kStartHint);
    co_return 1;
  }
  const auto parsed = util::parse_json(answer->body);
  if (!parsed) {
    console.write_err("Error: failed to parse /api/status: the answer is not JSON\n");
    co_return 1;
  }
  console.write_out(co_await pool.run([&] { return live_report(*parsed, local, colour); }));
  co_return 0;
}

}  // namespace tesmari::cli::status
