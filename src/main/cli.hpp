#pragma once
// The parsed command line: one `Cli` holding the one `Command` that a console run carries
// out, and the parse that turns the process arguments into it.
//
// The alternatives of `Command` stand in registration order; `Command::index()` is the
// command's number. Each command record names its own word (`kWord`), which the
// command-line definition registers and the dispatch quotes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmari::main {

enum class DebugAction : std::uint8_t { On, Off, Status };
enum class AutoEvictAction : std::uint8_t { On, Off, Status };
enum class OpencodeAction : std::uint8_t { Enable, Disable, Status };

namespace commands {

struct Serve {
  static constexpr std::string_view kWord = "serve";
  std::optional<std::uint16_t> port{};
  std::optional<std::uint16_t> vllm_port{};
  std::optional<std::string> vllm_host{};
  std::optional<std::uint64_t> keepalive{};  // seconds
  bool auto_load = false;
  bool auto_evict = false;
  bool verbose = false;
  bool allow_custom_binaries = false;
  bool operator==(const Serve&) const = default;
};

struct Run {
  static constexpr std::string_view kWord = "run";
  std::string model{};
  std::optional<std::string> prompt{};
  bool operator==(const Run&) const = default;
};

struct Models {
  static constexpr std::string_view kWord = "models";
  static constexpr std::string_view kHiddenAlias = "list";
  bool operator==(const Models&) const = default;
};

struct Ps {
  static constexpr std::string_view kWord = "ps";
  bool operator==(const Ps&) const = default;
};

struct Status {
  static constexpr std::string_view kWord = "status";
  bool operator==(const Status&) const = default;
};

struct Reload {
  static constexpr std::string_view kWord = "reload";
  bool operator==(const Reload&) const = default;
};

struct Stop {
  static constexpr std::string_view kWord = "stop";
  bool operator==(const Stop&) const = default;
};

struct Up {
  static constexpr std::string_view kWord = "up";
  bool operator==(const Up&) const = default;
};

struct Down {
  static constexpr std::string_view kWord = "down";
  bool operator==(const Down&) const = default;
};

struct Debug {
  static constexpr std::string_view kWord = "debug";
  std::optional<DebugAction> action{};  // absent: act as `status`
  bool operator==(const Debug&) const = default;
};

struct AutoEvict {
  static constexpr std::string_view kWord = "auto-evict";
  std::optional<AutoEvictAction> action{};  // absent: act as `status`
  bool operator==(const AutoEvict&) const = default;
};

struct Show {
  static constexpr std::string_view kWord = "show";
  std::string model{};
  bool operator==(const Show&) const = default;
};

struct Pull {
  static constexpr std::string_view kWord = "pull";
  std::string model{};
  bool operator==(const Pull&) const = default;
};

struct Add {
  static constexpr std::string_view kWord = "add";
  std::string name{};
  std::optional<std::string> from{};
  bool force = false;
  bool operator==(const Add&) const = default;
};

struct Cp {
  static constexpr std::string_view kWord = "cp";
  std::string src{};
  std::string dst{};
  bool operator==(const Cp&) const = default;
};

struct Pick {
  static constexpr std::string_view kWord = "pick";
  std::optional<std::string> model{};  // absent: open the picker
  bool operator==(const Pick&) const = default;
};

struct Rm {
  static constexpr std::string_view kWord = "rm";
  std::string model{};
  bool force = false;
  bool operator==(const Rm&) const = default;
};

struct Doctor {
  static constexpr std::string_view kWord = "doctor";
  bool fix = false;
  bool operator==(const Doctor&) const = default;
};

// The nested commands of `plugin`.
struct Opencode {
  static constexpr std::string_view kWord = "opencode";
  OpencodeAction action = OpencodeAction::Status;
  bool operator==(const Opencode&) const = default;
};

}  // namespace commands

using PluginCommand = std::variant<commands::Opencode>;

namespace commands {

struct Plugin {
  static constexpr std::string_view kWord = "plugin";
  PluginCommand command{};
  bool operator==(const Plugin&) const = default;
};

struct Gui {
  static constexpr std::string_view kWord = "gui";
  bool operator==(const Gui&) const = default;
};

struct Logs {
  static constexpr std::string_view kWord = "logs";
  static constexpr std::uint64_t kDefaultLimit = 200;
  bool follow = false;
  std::uint64_t limit = kDefaultLimit;
  bool operator==(const Logs&) const = default;
};

}  // namespace commands

using Command =
    std::variant<commands::Serve, commands::Run, commands::Models, commands::Ps, commands::Status,
                 commands::Reload, commands::Stop, commands::Up, commands::Down, commands::Debug,
                 commands::AutoEvict, commands::Show, commands::Pull, commands::Add, commands::Cp,
                 commands::Pick, commands::Rm, commands::Doctor, commands::Plugin, commands::Gui,
                 commands::Logs>;

// A parse that ends the run instead of naming a command: help or version output (status
// 0, for standard output) or a usage error, including the help printed for a missing
// command (status 2, for standard error).
struct ParseExit {
  static constexpr int kHelpStatus = 0;
  static constexpr int kUsageErrorStatus = 2;
  int status = kUsageErrorStatus;
  std::string text{};
  bool operator==(const ParseExit&) const = default;
};

struct Cli {
  Command command;

  // Parses the process arguments; `args[0]` is the program's path, whose file name
  // becomes the program name in usage texts. Keeps no state.
  static std::expected<Cli, ParseExit> parse(const std::vector<std::string>& args);
};

}  // namespace tesmari::main
