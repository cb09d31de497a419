#include "main/cli.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "main/cli_definition.hpp"
#include "main/command_suggestion.hpp"
#include "main/help_formatter.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::main {
namespace {

ParseExit usage_error(const CLI::App& node, std::string_view message,
                      std::optional<std::string> suggestion = std::nullopt) {
  std::string text = fmt::format("error: {}\n\n", message);
  if (suggestion) text += fmt::format("  tip: a similar subcommand exists: '{}'\n\n", *suggestion);
  text += usage_line(node);
  text += "\nFor more information, try '--help'.\n";
  return {ParseExit::kUsageErrorStatus, std::move(text)};
}

// The nested command the parse selected under `node`, if any.
const CLI::App* selected_command(const CLI::App& node) {
  const auto selected = node.get_subcommands();
  return selected.empty() ? nullptr : selected.front();
}

const CLI::App& deepest_selected(const CLI::App& top) {
  const CLI::App* node = &top;
  while (const CLI::App* next = selected_command(*node)) node = next;
  return *node;
}

bool has_nested_commands(const CLI::App& node) {
  return !node.get_subcommands({}).empty();
}

const CLI::App* find_nested_command(const CLI::App& node, const std::string& word) {
  for (const CLI::App* sub : node.get_subcommands({})) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

ParseExit unrecognized_command(const CLI::App& node, const std::string& word) {
  std::vector<std::string> words;
  for (const CLI::App* sub : node.get_subcommands({})) words.push_back(sub->get_name());
  return usage_error(node, fmt::format("unrecognized subcommand '{}'", word),
                     closest_command(word, words));
}

const CLI::Option* repeated_option(const CLI::App& node) {
  const auto options =
      node.get_options([](const CLI::Option* option) { return option->count() > 1; });
  return options.empty() ? nullptr : options.front();
}

// Turns the parser's failure into what the user sees. The parser reports an unknown
// command word as a missing command, and a repeated option as a count mismatch; both are
// told plainly here.
ParseExit parse_failure(const CLI::App& top, const CLI::Error& error) {
  const CLI::App& node = deepest_selected(top);
  const std::vector<std::string> leftovers = node.remaining();
  if (!leftovers.empty()) {
    const std::string& word = leftovers.front();
    if (!word.starts_with('-') && has_nested_commands(node))
      return unrecognized_command(node, word);
    return usage_error(node, fmt::format("unexpected argument '{}' found", word));
  }
  if (node.get_require_subcommand_min() > 0) {
    return {ParseExit::kUsageErrorStatus, help_text(node, /*long_help=*/false)};
  }
  if (const CLI::Option* option = repeated_option(node)) {
    return usage_error(
        node, fmt::format("the argument '{}' cannot be used multiple times", option->get_name()));
  }
  return usage_error(node, error.what());
}

// `help` under `parent`, followed by `words`: the long help of the command they name.
ParseExit help_command(const CLI::App& parent, const std::vector<std::string>& words) {
  const CLI::App* target = &parent;
  for (const std::string& word : words) {
    const CLI::App* next = find_nested_command(*target, word);
    if (next == nullptr) return unrecognized_command(*target, word);
    target = next;
  }
  return {ParseExit::kHelpStatus, help_text(*target, /*long_help=*/true)};
}

std::optional<ParseExit> requested_help(const CLI::App& top) {
  for (const CLI::App* node = &top; const CLI::App* sub = selected_command(*node); node = sub) {
    if (sub->get_name() == kHelpCommandWord) {
      return help_command(*node, sub->get_option(std::string(kHelpCommandArgument))->results());
    }
  }
  return std::nullopt;
}

// Conversion of the parse result into the records. The parser has enforced presence and
// types already; a mismatch between definition and records throws a parse error, which
// is reported as a usage error.

const CLI::Option& option(const CLI::App& node, std::string_view name) {
  return *node.get_option(std::string(name));
}

bool flag(const CLI::App& node, std::string_view name) {
  return option(node, name).count() > 0;
}

template <typename T>
std::optional<T> optional_value(const CLI::App& node, std::string_view name) {
  const CLI::Option& given = option(node, name);
  if (given.count() == 0) return std::nullopt;
  return given.as<T>();
}

std::string required_text(const CLI::App& node, std::string_view name) {
  auto text = optional_value<std::string>(node, name);
  if (!text) throw CLI::RequiredError(std::string(name));
  return std::move(*text);
}

template <typename Action, std::size_t N>
Action action_of(const CLI::App& nested, const std::array<NestedCommand<Action>, N>& actions) {
  const auto found = std::ranges::find(actions, nested.get_name(), &NestedCommand<Action>::word);
  if (found == actions.end()) throw CLI::ExtrasError(nested.get_name(), {nested.get_name()});
  return found->action;
}

template <typename Action, std::size_t N>
std::optional<Action> optional_action(const CLI::App& node,
                                      const std::array<NestedCommand<Action>, N>& actions) {
  const CLI::App* nested = selected_command(node);
  if (nested == nullptr) return std::nullopt;
  return action_of(*nested, actions);
}

const CLI::App& required_nested(const CLI::App& node) {
  const CLI::App* nested = selected_command(node);
  if (nested == nullptr) throw CLI::RequiredError::Subcommand(1);
  return *nested;
}

// Commands without arguments have nothing to fill.
template <typename C>
void fill(C&, const CLI::App&) {}

void fill(commands::Serve& serve, const CLI::App& node) {
  serve.port = optional_value<std::uint16_t>(node, "--port");
  serve.vllm_port = optional_value<std::uint16_t>(node, "--vllm-port");
  serve.vllm_host = optional_value<std::string>(node, "--vllm-host");
  serve.keepalive = optional_value<std::uint64_t>(node, "--keepalive");
  serve.auto_load = flag(node, "--auto-load");
  serve.auto_evict = flag(node, "--auto-evict");
  serve.verbose = flag(node, "--verbose");
  serve.allow_custom_binaries = flag(node, "--allow-custom-binaries");
}

void fill(commands::Run& run, const CLI::App& node) {
  run.model = required_text(node, "model");
  run.prompt = optional_value<std::string>(node, "prompt");
}

void fill(commands::Debug& debug, const CLI::App& node) {
  debug.action = optional_action(node, kDebugActions);
}

void fill(commands::AutoEvict& auto_evict, const CLI::App& node) {
  auto_evict.action = optional_action(node, kAutoEvictActions);
}

void fill(commands::Show& show, const CLI::App& node) {
  show.model = required_text(node, "model");
}

void fill(commands::Pull& pull, const CLI::App& node) {
  pull.model = required_text(node, "model");
}

void fill(commands::Add& add, const CLI::App& node) {
  add.name = required_text(node, "name");
  add.from = optional_value<std::string>(node, "--from");
  add.force = flag(node, "--force");
}

void fill(commands::Cp& cp, const CLI::App& node) {
  cp.src = required_text(node, "src");
  cp.dst = required_text(node, "dst");
}

void fill(commands::Pick& pick, const CLI::App& node) {
  pick.model = optional_value<std::string>(node, "model");
}

void fill(commands::Rm& rm, const CLI::App& node) {
  rm.model = required_text(node, "model");
  rm.force = flag(node, "--force");
}

void fill(commands::Doctor& doctor, const CLI::App& node) {
  doctor.fix = flag(node, "--fix");
}

void fill(commands::Plugin& plugin, const CLI::App& node) {
  const CLI::App& nested = required_nested(node);
  if (nested.get_name() != commands::Opencode::kWord) {
    throw CLI::ExtrasError(nested.get_name(), {nested.get_name()});
  }
  plugin.command =
      commands::Opencode{.action = action_of(required_nested(nested), kOpencodeActions)};
}

void fill(commands::Logs& logs, const CLI::App& node) {
  logs.follow = flag(node, "--follow");
  logs.limit = option(node, "--limit").as<std::uint64_t>();  // the default applies when absent
}

// The variant alternative whose word the parse selected (also when an alias was typed).
template <std::size_t I = 0>
Command command_from(const CLI::App& node) {
  if constexpr (I == std::variant_size_v<Command>) {
    throw CLI::ExtrasError(node.get_name(), {node.get_name()});
  } else {
    using Selected = std::variant_alternative_t<I, Command>;
    if (node.get_name() != Selected::kWord) return command_from<I + 1>(node);
    Selected command;
    fill(command, node);
    return command;
  }
}

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || !util::is_valid_utf8(args.front())) return {};
  return util::path_text(util::utf8_path(args.front()).filename());
}

}  // namespace

std::expected<Cli, ParseExit> Cli::parse(const std::vector<std::string>& args) {
  const std::unique_ptr<CLI::App> top = command_definition();
  if (const std::string name = program_name(args); !name.empty()) top->name(name);
  // The parser takes the words last-first, without the program path.
  std::vector<std::string> words;
  for (std::size_t i = args.size(); i > 1; --i) words.push_back(args[i - 1]);
  if (!std::ranges::all_of(words, util::is_valid_utf8)) {
    return std::unexpected(
        usage_error(*top, "invalid UTF-8 was detected in one or more arguments"));
  }
  try {
    top->parse(std::move(words));
    if (auto help = requested_help(*top)) return std::unexpected(std::move(*help));
    return Cli{command_from(required_nested(*top))};
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(
        ParseExit{ParseExit::kHelpStatus, help_text(deepest_selected(*top), false)});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(
        ParseExit{ParseExit::kHelpStatus, help_text(deepest_selected(*top), true)});
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(ParseExit{ParseExit::kHelpStatus, std::string(version.what()) + "\n"});
  } catch (const CLI::Error& error) {
    return std::unexpected(parse_failure(*top, error));
  }
}

}  // namespace tesmari::main
