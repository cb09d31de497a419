#pragma once
// The `run` command: a console chat with one model through the running daemon.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::run {

// Resolves `model` to a recipe, has the daemon load it (POST "/api/load" with the text
// as typed and the recipe's path) and chats: with a `prompt` one turn and a line feed;
// without one an interactive chat on `console` (">>> " prompts, the whole conversation
// sent with every turn) until the input ends or a line is "/bye", "/quit" or "/exit".
// Every turn names the model by the text as typed.
//
// Returns the exit status: 1 right after "Error: {}" (no such recipe), the two-line
// "daemon not reachable" message, or "Failed to load model: {}" with its hint, all on
// the error stream; 0 otherwise, also after failed turns. When the console's output
// closes, the chat ends quietly with 0.
boost::asio::awaitable<int> run(std::string model, std::optional<std::string> prompt,
                                Console& console);

}  // namespace tesmari::cli::run
