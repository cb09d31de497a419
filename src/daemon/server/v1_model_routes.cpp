#include "daemon/server/v1_model_routes.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/server/client_left.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/recipes_off_thread.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> v1_root() {
  const nlohmann::json root = {
      {"message", "Tesmari OpenAI-compatible API. See /v1/models for available models."},
      {"object", "list"}};
  co_return net::json_response(200, root);
}

boost::asio::awaitable<net::Response> list_models(SharedState shared, const net::Request& request) {
  // Written as text rather than built as a JSON value, however many recipes there are.
  const auto write = [](const engine::recipe_store::RecipeRefs& recipes) {
    std::string text = R"({"data":[)";
    for (const engine::recipe::Recipe* recipe : recipes) {
      if (recipe != recipes.front()) text += ',';
      text += model_entry(*recipe);
    }
    text += R"(],"object":"list"})";
    return text;
  };
  auto list = co_await with_all_recipes(shared, request, write);
  if (!list) co_return client_left(kTarget, request);
  co_return net::json_text_response(200, std::move(*list));
}

boost::asio::awaitable<net::Response> get_model(SharedState shared, const net::Request& request,
                                                std::string model_id) {
  const auto find = [&](const engine::recipe_store::RecipeRefs& recipes) {
    const auto found = std::ranges::find_if(
        recipes, [&](const engine::recipe::Recipe* recipe) { return recipe->name == model_id; });
    return found == recipes.end() ? std::nullopt : std::optional(model_entry(**found));
  };
  auto entry = co_await with_all_recipes(shared, request, find);
  if (!entry) co_return client_left(kTarget, request);
  if (!*entry) co_return net::empty_response(404);
  co_return net::json_text_response(200, std::move(**entry));
}

std::string model_entry(const engine::recipe::Recipe& recipe) {
  return fmt::format(R"({{"created":0,"id":{},"object":"model","owned_by":"tesmari"}})",
                     util::json_text(nlohmann::json(recipe.name)));
}

}  // namespace tesmari::daemon::server
