#include "main/cli_definition.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "main/help_formatter.hpp"
#include "main/strict_number.hpp"

namespace tesmari::main {
namespace {

constexpr std::string_view kProgramName = "tesmari";
constexpr std::string_view kAbout =
    "Run and manage local LLM inference servers behind one HTTP endpoint";
constexpr std::string_view kVersionLine = "tesmari " TESMARI_VERSION;

constexpr std::uint64_t kPortMax = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The extra text of `serve --help`.
constexpr std::string_view kServeEndpoints =
    R"(API Endpoints (default port 11435):

  Management:
    GET  /health              Health check (ok, backend_error, backend_unavailable)
    GET  /api/status          Current model status (ports, config, models, busy)
    GET  /api/busy            In-flight inference occupancy (fleet idle-host probe)
    POST /api/reload          Reload config.toml into the running daemon
    POST /api/load            Load a model         {"model": "<recipe>"}
    POST /api/unload          Stop the running model
    POST /api/auto-load       Enable/disable auto-loading  {"enabled": false}
    POST /api/auto-evict      Enable/disable auto-eviction {"enabled": false}
    GET  /api/debug           Check debug mode status
    POST /api/debug           Enable/disable debug mode    {"enabled": true}
    GET  /api/recipes         List all recipes with VRAM estimates
    POST /api/recipes/save    Save recipe override  {"base_recipe": "<name>", "args": {...}}
    GET  /api/logs            Log entries           ?since=<id>&limit=<n>
    POST /api/music/generate  Run ACE-Step music generation and wait for output
    GET  /api/music/audio     Download generated audio by local path

  Plugins:
    GET  /api/plugin/opencode   Check opencode plugin status
    POST /api/plugin/opencode   Toggle plugin        {"enabled": true}

  OpenAI-compatible (proxied to backend):
    GET  /v1/models           List models (from recipes, no model needs to be loaded)
    GET  /v1/models/{id}      Get specific model
    *    /v1/*                 Proxied to backend (chat/completions, completions, etc.)
)";

enum class Presence : bool { Optional, Required };
enum class Nested : bool { Optional, Required };

CLI::App& add_command(CLI::App& parent, std::string_view word, std::string_view help) {
  return *parent.add_subcommand(std::string(word), std::string(help));
}

// Every node with nested commands takes exactly one of them, and lists `help` last.
void expect_nested_command(CLI::App& node, Nested nested) {
  node.require_subcommand(nested == Nested::Required ? 1 : 0, 1);
  add_command(node, kHelpCommandWord, "Print this message or the help of the given subcommand(s)")
      .add_option(std::string(kHelpCommandArgument))
      ->description("Print help for the subcommand(s)")
      ->type_name("COMMAND")
      ->expected(0, CLI::detail::expected_max_vector_size)
      ->allow_extra_args();
}

template <typename Action, std::size_t N>
void add_actions(CLI::App& node, const std::array<NestedCommand<Action>, N>& actions,
                 Nested nested) {
  for (const auto& action : actions) add_command(node, action.word, action.help);
  expect_nested_command(node, nested);
}

void add_positional(CLI::App& command, std::string identifier, std::string value_name,
                    std::string help, Presence presence) {
  command.add_option(std::move(identifier))
      ->description(std::move(help))
      ->type_name(std::move(value_name))
      ->required(presence == Presence::Required);
}

// A named option that takes one value and may be given once.
CLI::Option* add_value(CLI::App& command, std::string names, std::string value_name,
                       std::string help) {
  return command.add_option(std::move(names))
      ->description(std::move(help))
      ->type_name(std::move(value_name))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// A flag that may be given once and takes no value, not even "--flag=false".
void add_flag(CLI::App& command, std::string names, std::string help) {
  command.add_flag(std::move(names))
      ->description(std::move(help))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->disable_flag_override();
}

void add_serve(CLI::App& top) {
  CLI::App& serve = add_command(top, commands::Serve::kWord, "Start the tesmari daemon");
  serve.footer(std::string(kServeEndpoints));
  add_value(serve, "-p,--port", "PORT", "Port to listen on")->transform(strict_unsigned(kPortMax));
  add_value(serve, "--vllm-port", "VLLM_PORT", "Port the backend process listens on")
      ->transform(strict_unsigned(kPortMax));
  add_value(serve, "--vllm-host", "VLLM_HOST", "Host the backend process binds to");
  add_value(serve, "--keepalive", "KEEPALIVE", "Keep-alive timeout in seconds (0 to disable)")
      ->transform(strict_unsigned(kU64Max));
  add_flag(serve, "--auto-load",
           "Auto-load models on /v1/ requests (toggle at runtime with `tesmari up`/`down`)");
  add_flag(serve, "--auto-evict",
           "Automatically evict resident models when needed to fit incoming model VRAM");
  add_flag(serve, "-v,--verbose", "Show backend process output in the terminal");
  add_flag(serve, "--allow-custom-binaries",
           "Allow recipes to execute arbitrary per-recipe binaries");
}

void augment_subcommands(CLI::App& top) {
  add_serve(top);

  CLI::App& run = add_command(top, commands::Run::kWord, "Load a model and start interactive chat");
  add_positional(run, "model", "MODEL", "Recipe name (fuzzy matched)", Presence::Required);
  add_positional(
      run, "prompt", "PROMPT",
      "Optional prompt — if given, send once and exit instead of entering interactive chat",
      Presence::Optional);

  add_command(top, commands::Models::kWord, "List available models")
      .alias(std::string(commands::Models::kHiddenAlias));
  add_command(top, commands::Ps::kWord, "Show running model");
  add_command(top, commands::Status::kWord, "Show daemon status (ports, config, loaded models)");
  add_command(top, commands::Reload::kWord, "Reload config.toml into the running daemon");
  add_command(top, commands::Stop::kWord, "Stop the running model");
  add_command(top, commands::Up::kWord,
              "Enable auto-loading of models (models load lazily on request)");
  add_command(top, commands::Down::kWord,
              "Disable auto-loading of models (stops all loaded models; requests error until "
              "`tesmari up`)");

  add_actions(add_command(top, commands::Debug::kWord,
                          "Enable or disable debug mode (log all input prompts)"),
              kDebugActions, Nested::Optional);
  add_actions(add_command(top, commands::AutoEvict::kWord,
                          "Enable, disable, or check automatic model eviction on VRAM pressure"),
              kAutoEvictActions, Nested::Optional);

  add_positional(add_command(top, commands::Show::kWord, "Show recipe details and VRAM estimate"),
                 "model", "MODEL", "Recipe name", Presence::Required);
  add_positional(add_command(top, commands::Pull::kWord, "Download a model from HuggingFace"),
                 "model", "MODEL", "HuggingFace model ID (e.g. meta-llama/Llama-3.1-8B)",
                 Presence::Required);

  CLI::App& add = add_command(top, commands::Add::kWord, "Add a new recipe");
  add_positional(add, "name", "NAME", "Recipe name", Presence::Required);
  add_value(add, "-f,--from", "FROM", "Import from a launch script: .sh (bash), .bat or .cmd");
  add_flag(add, "-F,--force", "Overwrite existing recipe if it already exists");

  CLI::App& cp = add_command(top, commands::Cp::kWord, "Copy a recipe to a new name");
  add_positional(cp, "src", "SRC", "Source recipe name", Presence::Required);
  add_positional(cp, "dst", "DST", "Destination recipe name", Presence::Required);

  add_positional(add_command(top, commands::Pick::kWord,
                             "Pick a model and set it as the \"default\" alias (clients can then "
                             "always use model ID \"default\")"),
                 "model", "MODEL", "Recipe name (fuzzy matched). Omit to open the TUI picker",
                 Presence::Optional);

  CLI::App& rm = add_command(top, commands::Rm::kWord, "Delete a recipe");
  add_positional(rm, "model", "MODEL", "Recipe name", Presence::Required);
  add_flag(rm, "-f,--force", "Skip confirmation prompt");

  add_flag(add_command(top, commands::Doctor::kWord, "Check system setup and diagnose issues"),
           "--fix", "Interactively fix issues");

  CLI::App& plugin = add_command(top, commands::Plugin::kWord, "Manage plugins");
  add_actions(
      add_command(plugin, commands::Opencode::kWord, "Manage the OpenCode integration plugin"),
      kOpencodeActions, Nested::Required);
  expect_nested_command(plugin, Nested::Required);

  add_command(top, commands::Gui::kWord, "Launch the Tesmari GUI");

  CLI::App& logs = add_command(top, commands::Logs::kWord, "Show daemon logs");
  add_flag(logs, "-f,--follow", "Follow log output (like tail -f)");
  add_value(logs, "-n,--limit", "LIMIT", "Number of log entries to show")
      ->transform(strict_unsigned(kU64Max))
      ->default_str(std::to_string(commands::Logs::kDefaultLimit));
}

}  // namespace

std::unique_ptr<CLI::App> command_definition() {
  auto top = std::make_unique<CLI::App>(std::string(kAbout), std::string(kProgramName));
  top->formatter(make_help_formatter());
  // Set before the commands are added: each command takes its help flags from its parent.
  top->set_help_flag("-h", "Print help");
  top->set_help_all_flag("--help", "Print help");
  top->set_version_flag("-V,--version", std::string(kVersionLine), "Print version");
  // One syntax on every system: CLI11 on Windows would take an argument such as the path
  // "/models/x" for an option "/models". Inherited by the commands added below.
  top->allow_windows_style_options(false);
  augment_subcommands(*top);
  expect_nested_command(*top, Nested::Required);
  return top;
}

}  // namespace tesmari::main
