/*
 * Checks how a command's words are matched to a known server, and what is said when they merely
 * resemble one. find_server looks past wrappers such as nohup, env, uv run and docker run, and
 * reports positions in the original word list. unread_server covers the other side: commands that
 * seem to start a model in a form the import does not read get a reason, and unrelated ones get
 * nothing.
 */
#include "engine/recipe/server_command.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

using Words = std::vector<std::string>;
using K = BackendKind;

TEST(FindServer, FindsTheProgramBehindWrappersAndAssignments) {
  struct Case {
    Words words;
    std::optional<K> kind;
    // Index in words where the server's own command begins, after any wrappers; for "python -m
    // mlx_vlm.server" it is the module's index, 2.
    std::size_t program = 0;
    // Indexes of the NAME=value words that stand before the program.
    std::vector<std::size_t> assignments = {};
    // True for "lms server start", which gives way to an "lms load" later in a script.
    bool fallback = false;
  };
  // In the nohup case the words count nohup 0, env 1, A=1 2, uv 3, run 4, so the program is word 5
  // and the assignment word 2. The quoted "starting llama-server" is one word and no program name,
  // and a path or an ".exe" ending does not hide llama-server.
  const Case cases[] = {
      {{"vllm", "serve", "m"}, K::Vllm},
      {{"nohup", "env", "A=1", "uv", "run", "/v/bin/vllm", "serve", "m"}, K::Vllm, 5, {2}},
      {{"sglang", "serve", "--model-path", "m"}, K::SgLang},
      {{"vq", "serve"}, K::Velquarin},
      {{"python", "-m", "mlx_vlm.server", "--model", "m"}, K::MlxVlm, 2},
      {{"ollama", "serve"}, K::Ollama},
      {{"lms", "server", "start"}, K::Lms, 0, {}, true},
      {{"lms", "load", "m"}, K::Lms},
      {{"docker", "run", "img", "trtllm-serve", "m"}, K::TrtLlm, 3},
      {{"C:\\llama\\llama-server.exe", "-m", "a"}, K::LlamaCpp},
      {{"exec", "/opt/llama cpp/llama-server"}, K::LlamaCpp, 1},
      // Commands that only name a server start none.
      {{"echo", "vllm", "serve", "m"}, std::nullopt},
      {{"pkill", "-f", "llama-server"}, std::nullopt},
      {{"sudo", "cat", "llama-server.log"}, std::nullopt},
      {{"hf", "download", "org/llama-server-GGUF"}, std::nullopt},
      {{"starting llama-server"}, std::nullopt},
      {{"vllm", "--version"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const auto server = find_server(c.words);
    // A mismatch has to end the test here, since the lines below read both optionals.
    ASSERT_EQ(server.has_value(), c.kind.has_value());
    if (!server) continue;
    EXPECT_EQ(server->kind, *c.kind);
    EXPECT_EQ(server->program, c.program);
    EXPECT_EQ(server->assignments, c.assignments);
    EXPECT_EQ(server->fallback, c.fallback);
  }
}

TEST(UnreadServer, SaysWhyACommandThatLooksLikeAServerIsNotRead) {
  // Wrappers are looked through here too: "uv run python -m" is judged by its module and "nohup
  // bash serve.sh" by its script. The nullopt rows keep the reasons from appearing for ordinary
  // commands, such as another Python module, an unrelated image, or echo printing a server's
  // words.
  const std::pair<Words, std::optional<std::string>> cases[] = {
      {{"python3", "-m", "vllm.entrypoints.openai.api_server", "--model", "m"},
       "starts the Python module vllm.entrypoints.openai.api_server, which the import does not "
       "read: it reads `vllm serve`"},
      {{"uv", "run", "python", "-m", "sglang.launch_server"},
       "starts the Python module sglang.launch_server, which the import does not read: it reads "
       "`sglang serve`"},
      {{"docker", "run", "--gpus", "all", "-p", "8000:8000", "vllm/vllm-openai:latest"},
       "starts the container image vllm/vllm-openai:latest, which runs a server the import cannot "
       "see: it reads the server's own command"},
      {{"ollama", "run", "llama3"},
       "is no server command that the import reads: it reads `ollama serve`"},
      {{"./llama-cli", "-m", "a.gguf"},
       "is no server command that the import reads: it reads `llama-server`"},
      {{"./start_server.sh", "--port", "8000"},
       "runs another script, which the import does not read"},
      {{"nohup", "bash", "serve.sh"}, "runs another script, which the import does not read"},
      {{"python", "-m", "http.server"}, std::nullopt},
      {{"docker", "run", "postgres"}, std::nullopt},
      {{"pip", "install", "vllm"}, std::nullopt},
      {{"echo", "python", "-m", "vllm"}, std::nullopt},
  };
  for (const auto& [words, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    EXPECT_EQ(unread_server(words), reason);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
