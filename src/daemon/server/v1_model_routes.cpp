#include "daemon/server/v1_model_routes.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/server/recipes_off_thread.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> v1_root() {
  const nlohmann::json root = {
      {"message", "Tesmari OpenAI-compatible API. See /v1/models for available models."},
      {"object", "list"}};
  co_return net::json_response(200, root);
}

boost::asio::awaitable<net::Response> list_models() {
  // Made where it keeps no I/O thread waiting, and written as text rather than built as
  // a JSON value, however many recipes there are.
  co_return co_await with_all_recipes([](const engine::recipe_store::RecipeRefs& recipes) {
    std::string list = R"({"data":[)";
    for (const engine::recipe::Recipe* recipe : recipes) {
      if (recipe != recipes.front()) list += ',';
      list += model_entry(*recipe);
    }
    list += R"(],"object":"list"})";
    return net::json_text_response(200, std::move(list));
  });
}

boost::asio::awaitable<net::Response> get_model(std::string model_id) {
  std::optional<std::string> entry =
      co_await with_all_recipes([&](const engine::recipe_store::RecipeRefs& recipes) {
        const auto found = std::ranges::find_if(
            recipes, [&](const engine::recipe::Recipe* recipe) { return recipe->name == model_id; });
        return found == recipes.end() ? std::nullopt : std::optional(model_entry(**found));
      });
  if (!entry) co_return net::empty_response(404);
  co_return net::json_text_response(200, std::move(*entry));
}

std::string model_entry(const engine::recipe::Recipe& recipe) {
  return fmt::format(R"({{"created":0,"id":{},"object":"model","owned_by":"tesmari"}})",
                     util::json_text(nlohmann::json(recipe.name)));
}

}  // namespace tesmari::daemon::server
