#include "daemon/server/v1_model_routes.hpp"

#include <algorithm>
#include <vector>

#include "daemon/server/recipes_off_thread.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> v1_root() {
  const nlohmann::json root = {
      {"message", "Tesmari OpenAI-compatible API. See /v1/models for available models."},
      {"object", "list"}};
  co_return net::json_response(200, root);
}

boost::asio::awaitable<net::Response> list_models() {
  // Made where it keeps no I/O thread waiting, however many recipes there are.
  co_return co_await with_all_recipes([](const std::vector<engine::recipe::Recipe>& recipes) {
    nlohmann::json data = nlohmann::json::array();
    for (const engine::recipe::Recipe& recipe : recipes) {
      data.push_back(model_entry(recipe));
    }
    const nlohmann::json list = {{"data", std::move(data)}, {"object", "list"}};
    return net::json_response(200, list);
  });
}

boost::asio::awaitable<net::Response> get_model(std::string model_id) {
  const SharedRecipes recipes = co_await load_all_recipes();
  const auto found = std::ranges::find(*recipes, model_id, &engine::recipe::Recipe::name);
  if (found == recipes->end()) co_return net::empty_response(404);
  co_return net::json_response(200, model_entry(*found));
}

nlohmann::json model_entry(const engine::recipe::Recipe& recipe) {
  return {{"created", 0}, {"id", recipe.name}, {"object", "model"}, {"owned_by", "tesmari"}};
}

}  // namespace tesmari::daemon::server
