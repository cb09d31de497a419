#pragma once
// The program's command tree: every command, nested command, positional argument, option
// and flag with its value name, default and help text, in listing order. It only
// describes; `Cli::parse` parses against it.
//
// Options are looked up by their long name ("--port"), positionals by the identifier of
// the record field they fill ("model").

#include <array>
#include <memory>
#include <string_view>

#include "main/cli.hpp"

namespace CLI {
class App;
}

namespace tesmari::main {

// The nested command word `help` that every node with nested commands gets, listed last.
inline constexpr std::string_view kHelpCommandWord = "help";
// The positional of `help`: the words of the command whose help it prints.
inline constexpr std::string_view kHelpCommandArgument = "command";

template <typename Action>
struct NestedCommand {
  Action action;
  std::string_view word;
  std::string_view help;
};

inline constexpr std::array<NestedCommand<DebugAction>, 3> kDebugActions{{
    {DebugAction::On, "on", "Enable debug mode (log all input prompts)"},
    {DebugAction::Off, "off", "Disable debug mode"},
    {DebugAction::Status, "status", "Show current debug status"},
}};

inline constexpr std::array<NestedCommand<AutoEvictAction>, 3> kAutoEvictActions{{
    {AutoEvictAction::On, "on", "Enable auto-eviction of resident models when VRAM is tight"},
    {AutoEvictAction::Off, "off", "Disable auto-eviction (error instead if VRAM is tight)"},
    {AutoEvictAction::Status, "status", "Show current auto-eviction status"},
}};

inline constexpr std::array<NestedCommand<OpencodeAction>, 3> kOpencodeActions{{
    {OpencodeAction::Enable, "enable", "Enable the opencode-tesmari plugin in OpenCode config"},
    {OpencodeAction::Disable, "disable", "Disable the opencode-tesmari plugin in OpenCode config"},
    {OpencodeAction::Status, "status", "Show whether the plugin is currently enabled"},
}};

// Builds the whole tree afresh; the top node is named "tesmari".
std::unique_ptr<CLI::App> command_definition();

}  // namespace tesmari::main
