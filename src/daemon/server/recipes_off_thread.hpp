#pragma once
// Every recipe of the recipe directories, read where waiting on the file system holds no
// I/O thread.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::server {

// engine::recipe_store::load_all, run on a thread of its own; the caller resumes on its
// own executor with the result.
boost::asio::awaitable<std::vector<engine::recipe::Recipe>> load_all_recipes();

}  // namespace tesmari::daemon::server
