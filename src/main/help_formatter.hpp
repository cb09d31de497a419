#pragma once
// The help layout of every command node: description, usage line, nested commands,
// positional arguments and options, each listed in definition order. Aliases are never
// listed. A node's footer is its long help's extra text: it follows the options in the
// long help (`--help`, the `help` command) and is left out of the short help (`-h`).

#include <memory>
#include <string>

namespace CLI {
class App;
class FormatterBase;
}  // namespace CLI

namespace tesmari::main {

std::shared_ptr<CLI::FormatterBase> make_help_formatter();

// The words that select `node`, from the program name down: "tesmari plugin opencode".
std::string command_path(const CLI::App& node);

// "Usage: tesmari serve [OPTIONS]\n"
std::string usage_line(const CLI::App& node);

// The help of `node` as `-h` (long_help false) or `--help` (long_help true) shows it.
std::string help_text(const CLI::App& node, bool long_help);

}  // namespace tesmari::main
