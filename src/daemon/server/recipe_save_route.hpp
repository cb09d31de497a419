#pragma once
// POST "/api/recipes/save": a recipe with some arguments changed, stored as a user
// recipe. The running daemon is not touched; the next lookup reads the new file.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/requests.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Resolves "base_recipe", sets each of "args" on it (an existing argument keeps its
// position, a new one is appended) and writes the whole recipe as "{name}.toml" into the
// user recipe directory, replacing the file in one step (a temporary file renamed over
// it). Answers 200 {"saved": path}, or with nothing written:
//   404 the recipe store's error text    "base_recipe" resolves to none or several
//   400 "invalid arg name {quoted}: ..."  a name outside [A-Za-z0-9_.-]+
//   400 "unsupported value type for arg '{}'"  a null, array or object value
//   400 "Unsafe recipe: ..."              the recipe inherits an absolute path or one
//                                         that climbs with ".."
//   500 "failed to write {path}: {error}"
// Blocks on file input and output.
net::Response save_recipe(const SaveRecipeRequest& request);

// The route: refuses a client on another machine with 403 "only a client on this machine
// may save recipes" before reading anything, otherwise reads the body as a
// SaveRecipeRequest (the extractor's refusals answer a body that does not read) and
// answers with save_recipe.
boost::asio::awaitable<net::Response> save_recipe_route(net::Request& request);

}  // namespace tesmari::daemon::server
