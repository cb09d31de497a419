#pragma once
// Which known back-end server a command starts, from the words it runs with (after
// expansion): "vllm serve", "sglang serve", "vq serve", "mlx_vlm.server", "ollama
// serve", "lms load" (and "lms server start" to fall back on), "trtllm-serve",
// "llama-server", with whatever stands in front of the program ("nohup", "env",
// "uv run", "docker run … IMAGE", "NAME=value" words).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/recipe/backend_kind.hpp"

namespace tesmari::engine::recipe {

struct ServerInvocation {
  BackendKind kind = BackendKind::Vllm;
  std::size_t program = 0;  // the word of the program
  // The "NAME=value" words in front of the program ("env X=1 vllm serve …"), in order.
  std::vector<std::size_t> assignments;
  // "lms server start" alone: the server to fall back on when no "lms load" follows.
  bool fallback = false;
};

// The server the command starts; nothing for a command that starts none, or only names
// a program (echo, printf, grep, pkill, which, cat, … ARGS).
std::optional<ServerInvocation> find_server(std::span<const std::string> words);

// Why a command that starts what looks like a server is not one that the import reads
// ("starts the Python module vllm.entrypoints.openai.api_server, which the import does
// not read: it reads `vllm serve`"); nothing when it looks like none.
std::optional<std::string> unread_server(std::span<const std::string> words);

// The word of the program that a command runs, past NAME=value words and wrappers
// ("nohup", "env -u X", "sudo -E", "uv run", "timeout 5", …) with their options; the end
// of the words when there is none.
std::size_t program_index(std::span<const std::string> words);

// Whether `word` is "NAME=value" with a name of the shell's identifier characters.
bool is_name_value_word(std::string_view word);

}  // namespace tesmari::engine::recipe
