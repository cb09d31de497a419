/*
 * Takes a model name through resolving, loading and chatting, each step needing the one before.
 * Loading is a plain request whose failure ends the command with 1. After that a given prompt
 * makes one turn, and without one a loop reads lines and keeps the conversation in a local
 * history. Blocking work goes to a pool of one thread, so the coroutine is suspended while it
 * waits for input.
 */
#include "cli/run/run.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/daemon_client.hpp"
#include "cli/run/chat_turn.hpp"
#include "cli/run/error_message.hpp"
#include "engine/recipe_store.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::run {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kLoadFailureHint =
    "Run `tesmari doctor --fix` to diagnose and resolve.\n";

// Compared with the trimmed line, whole and case-sensitive: " /bye " ends the chat, "/Bye" and
// "/bye now" are sent to the model.
bool is_farewell(std::string_view line) {
  return line == "/bye" || line == "/quit" || line == "/exit";
}

std::string load_request_body(std::string_view model, const engine::recipe::Recipe& recipe) {
  const nlohmann::json body = {{"model", model}, {"recipe_path", util::path_text(recipe.path)}};
  return util::json_text(body);
}

// The interactive chat, until the input ends, a farewell word or a closed output.
awaitable<void> chat(const DaemonClient& client, util::async::BlockingPool& pool,
                     std::string chat_url, std::string model, Console& console) {
  const Colour colour = colour_from_env();
  console.write_out("Model loaded. Type your message (Ctrl+D to quit).\n\n");
  std::vector<ChatMessage> history;
  while (console.write_out(">>> ")) {
    const std::optional<std::string> line = co_await pool.run([&] { return console.read_line(); });
    // The end of the input, an empty string and ill-formed UTF-8 all end the chat, whereas a line
    // of white space alone only brings the prompt back.
    if (!line || line->empty() || !util::is_valid_utf8(*line)) co_return;
    const std::string_view text = util::trim_white_space(*line);
    if (text.empty()) continue;
    if (is_farewell(text)) co_return;
    ChatMessage question{"user", std::string(text)};
    // The question must be in the history before the turn starts, since the request body is built
    // from the history alone.
    history.push_back(std::move(question));
    std::string reply = co_await stream_chat(client, chat_url, model, history, console, colour);
    if (!console.write_out("\n\n")) co_return;
    // An empty reply is not recorded, but its question stays, so the next request then holds two
    // user messages in a row.
    if (!reply.empty()) {
      ChatMessage answer{"assistant", std::move(reply)};
      history.push_back(std::move(answer));
    }
  }
}

}  // namespace

awaitable<int> run(std::string model, std::optional<std::string> prompt, Console& console) {
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  const auto recipe =
      co_await pool.run([&model] { return engine::recipe_store::resolve(model); });
  if (!recipe) {
    console.write_err(
        fmt::format("Error: {}\n", engine::recipe::fmt_engine_error(recipe.error())));
    co_return 1;
  }
  console.write_out(fmt::format("Loading {} (recipe: {})...\n", recipe->model, recipe->name));

  // `model` is passed without a move because the chat turns below still need it.
  net::HttpRequest load =
      net::HttpRequest::post_json(client.url("/api/load"), load_request_body(model, *recipe));
  const auto loaded = co_await client.send(std::move(load));
  if (!loaded) {
    report_failed_exchange(console, client.base_url(), loaded.error(), kDiagnoseHint);
    co_return 1;
  }
  if (!loaded->success()) {
    // The body {"error":"out of memory"} shows as "out of memory"; a body that is not JSON or has
    // no such string is shown whole.
    const std::string reason =
        error_message(util::parse_json(loaded->body)).value_or(loaded->body);
    console.write_err(fmt::format("Failed to load model: {}\n{}", reason, kLoadFailureHint));
    co_return 1;
  }

  std::string chat_url = client.url("/v1/chat/completions");
  if (!prompt) {
    co_await chat(client, pool, std::move(chat_url), std::move(model), console);
    co_return 0;
  }
  std::vector<ChatMessage> messages;
  ChatMessage question{"user", std::move(*prompt)};
  messages.push_back(std::move(question));
  // The reply is not needed here, as it has already been shown. The turn's own failures are
  // printed by stream_chat and do not change the status 0.
  co_await stream_chat(client, std::move(chat_url), std::move(model), messages, console,
                       colour_from_env());
  console.write_out("\n");
  co_return 0;
}

}  // namespace tesmari::cli::run
