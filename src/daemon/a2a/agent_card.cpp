/*
 * Builds the JSON card that tells other agents what this daemon offers, and serves it over HTTP.
 * The handler copies the port out of the shared state, turns it into a base URL, and then has the
 * recipes loaded and passed to a callback that assembles the card. Apart from the base URL, the
 * skill list is the only part of the card that varies, and it depends on the back-ends the recipes
 * name.
 */
#include "daemon/a2a/agent_card.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "daemon/server/client_left.hpp"
#include "daemon/server/recipes_off_thread.hpp"
#include "util/env.hpp"

namespace tesmari::daemon::a2a {

namespace {

constexpr std::string_view kCardLogTarget = "tesmari::daemon::a2a";

using engine::recipe::BackendKind;
using nlohmann::json;

json skill(std::string_view id, std::string_view description, std::vector<std::string> tags,
           std::string_view example) {
  return {{"description", description},
          {"examples", json::array({example})},
          {"id", id},
          {"name", id},
          {"tags", std::move(tags)}};
}

bool uses_backend(RecipeList recipes, BackendKind kind) {
  // Every pointer in the span must be non-null, since each is dereferenced unchecked. An empty
  // span gives false, so it adds no optional skill.
  return std::any_of(recipes.begin(), recipes.end(),
                     [kind](const engine::recipe::Recipe* recipe) { return recipe->backend == kind; });
}

json skills(RecipeList recipes) {
  json list = json::array();
  // Added unconditionally, so the card lists at least one skill even when there are no recipes.
  list.push_back(skill("text_generation",
                       "Chat completion against any loaded model (llama.cpp, vLLM, SGLang, "
                       "OpenVINO, TensorRT-LLM). Pass the model name in "
                       "params.message.metadata.model.",
                       {"chat", "text", "completion"}, "Write a haiku about the sea"));
  if (uses_backend(recipes, BackendKind::AceStep)) {
    list.push_back(skill("music_generation", "Music generation via an ACE-Step backend.",
                         {"music", "audio"}, "Lo-fi beat, 90 bpm"));
  }
  if (uses_backend(recipes, BackendKind::UnslothStudio)) {
    list.push_back(skill("image_generation", "Image generation via an Unsloth Studio backend.",
                         {"image"}, "A watercolor of a lighthouse"));
  }
  return list;
}

}  // namespace

json build_agent_card(std::string_view base_url, RecipeList recipes) {
  return {
      {"capabilities", {{"pushNotifications", false}, {"streaming", false}}},
      {"defaultInputModes", json::array({"text/plain"})},
      {"defaultOutputModes", json::array({"text/plain"})},
      {"description", "Tesmari model fleet exposed over A2A. Send text to any loaded model."},
      {"name", "tesmari-fleet"},
      {"preferredTransport", "JSONRPC"},
      {"provider", {{"organization", "tesmari"}, {"url", base_url}}},
      {"skills", skills(recipes)},
      {"supportedInterfaces",
       json::array(
           {{{"protocolBinding", "JSONRPC"}, {"protocolVersion", "1.0"}, {"url", base_url}}})},
      {"url", base_url},
      {"version", "1.0.0"},
  };
}

std::string agent_base_url(std::uint16_t daemon_port) {
  std::optional<std::string> configured = util::env_text("A2A_PUBLIC_URL");
  if (configured && !configured->empty()) return std::move(*configured);
  return fmt::format("http://127.0.0.1:{}/", daemon_port);
}

boost::asio::awaitable<net::Response> handle_agent_card(server::SharedState shared,
                                                        const net::Request& request) {
  // The guard returned by read() is a temporary that dies at the end of this statement, so the
  // lock is not held across the co_await below.
  const std::uint16_t port = shared.read()->config.daemon_port;
  const std::string base_url = agent_base_url(port);
  // The callback captures base_url by reference; that holds because the string lives in this
  // coroutine's frame, which stays suspended here until the call is done.
  auto card = co_await server::with_all_recipes(
      shared, request, [&](const engine::recipe_store::RecipeRefs& recipes) {
        return build_agent_card(base_url, recipes);
      });
  if (!card) co_return server::client_left(kCardLogTarget, request);
  co_return net::json_response(200, *card);
}

}  // namespace tesmari::daemon::a2a
