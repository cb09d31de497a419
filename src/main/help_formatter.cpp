#include "main/help_formatter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace tesmari::main {
namespace {

// One line of a listing: the left column and its description.
using Row = std::pair<std::string, std::string>;

bool is_help_or_version(const CLI::App& app, const CLI::Option* option) {
  return option == app.get_help_ptr() || option == app.get_help_all_ptr() ||
         option == app.get_version_ptr();
}

std::string positional_usage(const CLI::Option& option) {
  const std::string name = option.get_type_name();
  std::string usage = option.get_required() ? "<" + name + ">" : "[" + name + "]";
  if (option.get_expected_max() > 1) usage += "...";
  return usage;
}

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
  return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

std::vector<const CLI::Option*> named_options(const CLI::App& app) {
  return app.get_options([&app](const CLI::Option* option) {
    return !option->get_positional() && !is_help_or_version(app, option);
  });
}

Row option_row(const CLI::Option& option) {
  std::string left =
      option.get_snames().empty() ? "    " : "-" + option.get_snames().front() + ", ";
  left += "--" + option.get_lnames().front();
  const bool takes_value = !option.get_type_name().empty();
  if (takes_value) left += " <" + option.get_type_name() + ">";
  std::string description = option.get_description();
  if (!option.get_default_str().empty()) {
    description += " [default: " + option.get_default_str() + "]";
  }
  return {std::move(left), std::move(description)};
}

std::string section(std::string_view title, const std::vector<Row>& rows, std::size_t width) {
  std::string out = fmt::format("\n{}:\n", title);
  for (const auto& [left, description] : rows) {
    out += fmt::format("  {:<{}}  {}\n", left, width, description);
  }
  return out;
}

std::size_t left_width(const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  return width;
}

std::string usage_for(const CLI::App& node, std::string_view path) {
  std::string out = fmt::format("Usage: {}", path);
  if (!named_options(node).empty()) out += " [OPTIONS]";
  for (const CLI::Option* option : positionals(node)) out += " " + positional_usage(*option);
  if (!node.get_subcommands({}).empty()) {
    out += node.get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  }
  return out + "\n";
}

class HelpFormatter final : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string path,
                        CLI::AppFormatMode mode) const override {
    const bool long_help = mode == CLI::AppFormatMode::All;
    std::string out = app->get_description() + "\n\n" + usage_for(*app, path);

    std::vector<Row> commands;
    for (const CLI::App* sub : app->get_subcommands({})) {
      commands.emplace_back(sub->get_name(), sub->get_description());
    }

    std::vector<Row> arguments;
    for (const CLI::Option* option : positionals(*app)) {
      arguments.emplace_back(positional_usage(*option), option->get_description());
    }
    std::vector<Row> options;
    for (const CLI::Option* option : named_options(*app)) options.push_back(option_row(*option));
    const bool has_long_help = !app->get_footer().empty();
    std::string help_description = app->get_help_ptr()->get_description();
    if (has_long_help && !long_help) help_description += " (see more with '--help')";
    options.emplace_back("-h, --help", std::move(help_description));
    if (const CLI::Option* version = app->get_version_ptr()) {
      options.emplace_back("-V, --version", version->get_description());
    }

    // Arguments and options share one column so that their descriptions line up.
    const std::size_t width = std::max(left_width(arguments), left_width(options));
    if (!commands.empty()) out += section("Commands", commands, left_width(commands));
    if (!arguments.empty()) out += section("Arguments", arguments, width);
    out += section("Options", options, width);
    if (long_help && has_long_help) out += "\n" + app->get_footer();
    return out;
  }
};

}  // namespace

std::shared_ptr<CLI::FormatterBase> make_help_formatter() {
  return std::make_shared<HelpFormatter>();
}

std::string command_path(const CLI::App& node) {
  const CLI::App* parent = node.get_parent();
  return parent == nullptr ? node.get_name() : command_path(*parent) + " " + node.get_name();
}

std::string usage_line(const CLI::App& node) {
  return usage_for(node, command_path(node));
}

std::string help_text(const CLI::App& node, bool long_help) {
  return node.get_formatter()->make_help(
      &node, command_path(node), long_help ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal);
}

}  // namespace tesmari::main
