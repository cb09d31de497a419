#pragma once
// The three "/v1" paths the daemon answers itself, in the OpenAI model-listing shape:
// GET "/v1", GET "/v1/models" and GET "/v1/models/{model_id}". A model is a recipe,
// listed whether or not it runs; its id is the recipe's name. They read the recipe
// directories as they are at every request (on the daemon's route pool, where the listing
// is made too, and not at all when the client has gone before its turn: the answer is
// then client_left's) and never touch the daemon state.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "engine/recipe/recipe.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// 200 {"message": "...", "object": "list"}.
boost::asio::awaitable<net::Response> v1_root();

// 200 {"data": [one entry per recipe, by name], "object": "list"}.
boost::asio::awaitable<net::Response> list_models(SharedState shared, const net::Request& request);

// 200 with the entry of the recipe named exactly `model_id` (bytes compared, no
// folding), or 404 with an empty body.
boost::asio::awaitable<net::Response> get_model(SharedState shared, const net::Request& request,
                                                std::string model_id);

// The entry's JSON text: {"created":0,"id":name,"object":"model","owned_by":"tesmari"},
// the name written as every answer writes a text (invalid UTF-8 as U+FFFD).
std::string model_entry(const engine::recipe::Recipe& recipe);

}  // namespace tesmari::daemon::server
