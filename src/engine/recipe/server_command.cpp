/*
 * Decides from a command's expanded words which server it starts, or why a command that looks like
 * a server is not read. Both questions first drop commands whose program merely mentions names,
 * and both rely on program_index to see past wrappers. find_server then tries the kinds in a fixed
 * order and the first match wins. unread_server does not repeat that test and would give a reason
 * even for "vllm serve", so it is for commands where find_server found nothing.
 */
#include "engine/recipe/server_command.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "engine/recipe/command_recognisers.hpp"
#include "engine/recipe/shell_names.hpp"
#include "util/is_one_of.hpp"

namespace tesmari::engine::recipe {
namespace {

constexpr std::string_view kLlamaServer = "llama-server";
constexpr std::string_view kTrtLlmServe = "trtllm-serve";

// Programs that take a server's name as data and never run it.
constexpr auto kMentionCommands = std::to_array<std::string_view>({
    "[",
    "[[",
    "awk",
    "basename",
    "cat",
    "chmod",
    "chown",
    "cp",
    "curl",
    "cut",
    "dirname",
    "du",
    "echo",
    "egrep",
    "fgrep",
    "file",
    "find",
    "git",
    "grep",
    "hash",
    "head",
    "hf",
    "huggingface-cli",
    "kill",
    "killall",
    "less",
    "ln",
    "ls",
    "lsof",
    "mkdir",
    "more",
    "mv",
    "pgrep",
    "pidof",
    "pip",
    "pip3",
    "pkill",
    "printf",
    "ps",
    "readlink",
    "realpath",
    "rm",
    "scp",
    "sed",
    "sort",
    "ssh",
    "stat",
    "tail",
    "tee",
    "test",
    "touch",
    "type",
    "wget",
    "which",
});

// Programs that run the command that follows them (with their own options first).
constexpr auto kWrappers = std::to_array<std::string_view>({
    "builtin",
    "caffeinate",
    "chrt",
    "command",
    "env",
    "exec",
    "ionice",
    "nice",
    "nohup",
    "numactl",
    "setsid",
    "stdbuf",
    "sudo",
    "taskset",
    "time",
    "timeout",
    "xvfb-run",
});
// Wrappers' options that take the next word as their value.
constexpr auto kWrapperOptionsWithValue = std::to_array<std::string_view>({
    "-u",
    "-n",
    "-c",
    "-g",
    "-C",
    "-p",
    "-s",
    "-k",
    "--signal",
    "--kill-after",
    "--user",
    "--group",
    "--cpunodebind",
    "--membind",
    "--physcpubind",
    "--interleave",
    "-N",
    "-m",
});

// Modules of Python servers whose own command the import reads instead.
constexpr auto kServerModules = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"vllm", "`vllm serve`"},
    {"sglang", "`sglang serve`"},
    {"llama_cpp", "`llama-server`"},
    {"mlx_lm", "`mlx_vlm.server`"},
    {"tensorrt_llm", "`trtllm-serve`"},
});
// What a container image's name holds when it runs a server.
constexpr auto kServerImages = std::to_array<std::string_view>({
    "vllm",
    "sglang",
    "ollama",
    "llama",
    "tensorrt",
    "trtllm",
    "text-generation",
    "lmdeploy",
    "tgi",
});
// Names of the programs the import reads, for commands that run them otherwise.
constexpr auto kServerPrograms = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"vllm", "`vllm serve`"},
    {"sglang", "`sglang serve`"},
    {"vq", "`vq serve`"},
    {"ollama", "`ollama serve`"},
    {"lms", "`lms load` or `lms server start`"},
    {"llama-", "`llama-server`"},
    {"trtllm", "`trtllm-serve`"},
});
// docker run's options that take the next word as their value.
constexpr auto kDockerOptionsWithValue = std::to_array<std::string_view>({
    "-e",
    "-v",
    "-p",
    "-w",
    "-u",
    "-h",
    "-l",
    "-m",
    "--add-host",
    "--cap-add",
    "--cpus",
    "--device",
    "--entrypoint",
    "--env",
    "--env-file",
    "--gpus",
    "--hostname",
    "--ipc",
    "--label",
    "--log-driver",
    "--log-opt",
    "--memory",
    "--mount",
    "--name",
    "--network",
    "--platform",
    "--publish",
    "--pull",
    "--restart",
    "--runtime",
    "--security-opt",
    "--shm-size",
    "--ulimit",
    "--user",
    "--volume",
    "--workdir",
});

using util::is_one_of;

bool has_blank(std::string_view text) {
  return text.find_first_of(" \t") != std::string_view::npos;
}

// Whether `word` names the program `name` that a command runs: it holds the name (as
// "llama-server.exe" or "/opt/llama.cpp/bin/llama-server" do), is no flag and no
// NAME=VALUE pair, and its last path component holds no blank, so that a phrase such as
// "starting llama-server" is no program.
bool names_program(std::string_view word, std::string_view name) {
  // Only the last component is tested for blanks, so "/opt/my tools/llama-server" still counts as
  // a program.
  return word.contains(name) && !word.starts_with('-') && !is_name_value_word(word) &&
         !has_blank(last_path_component(word));
}

// Looks at every word and not just the one at program_index, which is how a server named after a
// container image is found. It would also match plain arguments, hence the only_mentions test
// before it.
std::optional<std::size_t> first_naming(std::span<const std::string> words, std::string_view name) {
  const auto found = std::ranges::find_if(
      words, [&](const std::string& word) { return names_program(word, name); });
  if (found == words.end()) return std::nullopt;
  return static_cast<std::size_t>(found - words.begin());
}

// Judges the program behind the wrappers: "sudo grep llama-server" is rejected because of grep,
// not accepted because of sudo.
bool only_mentions(std::span<const std::string> words) {
  const std::size_t program = program_index(words);
  return program < words.size() && is_one_of(kMentionCommands, last_path_component(words[program]));
}

// Gives positions, not text. In "env A=1 nohup B=2 vllm serve" the program is word 4 and the
// result is 1 and 3. The value of a docker "-e X=1" in front of the program counts as well.
std::vector<std::size_t> assignments_before(std::span<const std::string> words,
                                            std::size_t program) {
  std::vector<std::size_t> assignments;
  for (std::size_t at = 0; at < program; ++at) {
    if (is_name_value_word(words[at])) assignments.push_back(at);
  }
  return assignments;
}

}  // namespace

// The first "=" splits the word, so a value may hold more of them: "A=b=c" has the name "A". A
// word that starts with "=" has no name and is refused.
bool is_name_value_word(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return is_shell_name(word.substr(0, equals));
}

// Each round steps over one assignment or one wrapper with its options, so they may be stacked in
// any order. In "sudo -u bob env X=1 timeout -k 5 60 vllm serve" the position goes 0, 3, 4, 5, 9:
// "-u" and "-k" take a value each, and 60 is the duration.
std::size_t program_index(std::span<const std::string> words) {
  std::size_t at = 0;
  while (at < words.size()) {
    const std::string_view word = words[at];
    if (is_name_value_word(word)) {
      ++at;
    } else if (is_one_of(kWrappers, last_path_component(word))) {
      const bool timeout = last_path_component(word) == "timeout";
      ++at;
      while (at < words.size() && words[at].starts_with('-')) {
        // The option must equal a table entry to take the next word, so "--signal=KILL" moves by
        // one. When such an option is the last word, the step of two goes past the end; compare
        // the result with the size by "<" or ">=", not by equality.
        at += is_one_of(kWrapperOptionsWithValue, words[at]) ? 2 : 1;
      }
      if (timeout && at < words.size()) ++at;                                 // its duration
      if (last_path_component(word) == "taskset" && at < words.size()) ++at;  // its mask
    } else if ((word == "uv" || word == "poetry" || word == "pipenv" || word == "conda") &&
               at + 1 < words.size() && words[at + 1] == "run") {
      // These tools count as wrappers only with "run" right behind them; in "uv pip install vllm"
      // the program is uv itself.
      at += 2;
      while (at < words.size() && words[at].starts_with('-')) {
        at += words[at] == "-n" || words[at] == "--name" || words[at] == "-p" ? 2 : 1;
      }
    } else {
      break;
    }
  }
  return at;
}

std::optional<ServerInvocation> find_server(std::span<const std::string> words) {
  // This has to come before the searches below, since some of them accept a name in any word.
  if (words.empty() || only_mentions(words)) return std::nullopt;
  ServerInvocation server;
  // Fills `server` only when a position was found, and returns whether it did, so that the "||"
  // chains below stop at the first kind that matches.
  const auto found = [&](BackendKind kind, std::optional<std::size_t> program) {
    if (!program) return false;
    server.kind = kind;
    server.program = *program;
    server.assignments = assignments_before(words, *program);
    return true;
  };
  // Tested ahead of the other kinds, and taken only when is_lms_command does not accept the words.
  // The mark tells the caller to let a later "lms load" win.
  if (const auto start = find_command_words(words, "lms", {"server", "start"});
      start && !is_lms_command(words)) {
    found(BackendKind::Lms, start);
    server.fallback = true;
    return server;
  }
  if (found(BackendKind::Vllm, find_command_words(words, "vllm", {"serve"})) ||
      found(BackendKind::SgLang, find_command_words(words, "sglang", {"serve"})) ||
      found(BackendKind::Velquarin, find_command_words(words, "vq", {"serve"}))) {
    return server;
  }
  if (is_mlx_vlm_command(words)) {
    const auto program = std::ranges::find_if(words, [](const std::string& word) {
      return last_path_component(word) == "mlx_vlm.server";
    });
    found(BackendKind::MlxVlm, static_cast<std::size_t>(program - words.begin()));
    return server;
  }
  // The last two look for a name inside any word, so they come after the kinds that need a
  // subcommand. With "trtllm-serve" first, an argument that holds "llama-server" does not turn
  // that command into llama.cpp.
  if (found(BackendKind::Ollama, find_command_words(words, "ollama", {"serve"})) ||
      found(BackendKind::Lms, find_command_words(words, "lms", {"load"})) ||
      found(BackendKind::TrtLlm, first_naming(words, kTrtLlmServe)) ||
      found(BackendKind::LlamaCpp, first_naming(words, kLlamaServer))) {
    return server;
  }
  return std::nullopt;
}

// Settles the matter by the kind of program: a script, Python, a container, then a known server
// program used in another way. The Python and container branches return on their own and never
// reach the table of programs at the end.
std::optional<std::string> unread_server(std::span<const std::string> words) {
  if (words.empty() || only_mentions(words)) return std::nullopt;
  const std::size_t program = program_index(words);
  if (program >= words.size()) return std::nullopt;
  const std::string_view name = last_path_component(words[program]);
  const bool shell = name == "bash" || name == "sh";
  if (name.ends_with(".sh") ||
      (shell && program + 1 < words.size() && words[program + 1].ends_with(".sh"))) {
    return std::string("runs another script, which the import does not read");
  }
  // The prefix also covers names such as "python3" and "python3.11". The first "-m" with a word
  // behind it decides; without one there is no reason to give.
  if (name.starts_with("python")) {
    for (std::size_t at = program + 1; at + 1 < words.size(); ++at) {
      if (words[at] != "-m") continue;
      const std::string_view module = words[at + 1];
      // The whole top-level package is compared: "vllm.entrypoints.openai.api_server" gives "vllm"
      // and matches, while "vllm_tools" does not.
      const std::string_view top = module.substr(0, module.find('.'));
      for (const auto& [server_module, command] : kServerModules) {
        if (top == server_module) {
          return fmt::format(
              "starts the Python module {}, which the import does not read: it reads {}", module,
              command);
        }
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  if ((name == "docker" || name == "podman") && program + 1 < words.size() &&
      words[program + 1] == "run") {
    // The first word that is neither an option nor an option's value is the image, and the search
    // ends there. In "docker run --gpus all -p 8000:8000 vllm/vllm-openai", "all" and "8000:8000"
    // are skipped as values; "--gpus=all" would be skipped as one word.
    for (std::size_t at = program + 2; at < words.size(); ++at) {
      const std::string_view word = words[at];
      if (word.starts_with('-')) {
        if (is_one_of(kDockerOptionsWithValue, word)) ++at;
        continue;
      }
      if (std::ranges::any_of(kServerImages,
                              [&](std::string_view server) { return word.contains(server); })) {
        return fmt::format(
            "starts the container image {}, which runs a server the import cannot see: it reads "
            "the server's own command",
            word);
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  for (const auto& [server_program, command] : kServerPrograms) {
    // An entry that ends in "-" is a plain prefix, so "llama-cli" matches. The others need the
    // exact name or a "." behind it: "ollama.exe" matches, "vllm-bench" does not. The character
    // behind the prefix is read only when the name is longer than the entry.
    if (name.starts_with(server_program) &&
        (server_program.ends_with('-') || name.size() == server_program.size() ||
         name[server_program.size()] == '.')) {
      return fmt::format("is no server command that the import reads: it reads {}", command);
    }
  }
  return std::nullopt;
}

}  // namespace tesmari::engine::recipe
