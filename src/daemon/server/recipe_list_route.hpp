#pragma once
// GET "/api/recipes": one RecipeListEntry per recipe of the recipe directories, in the
// recipe store's order (ascending name).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/doc_index_cache.hpp"
#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// 200 with the JSON array of entries; there is no error answer. Gathers the machine-wide
// facts once per request: the runtime contexts of the loaded models and a copy of the
// VRAM cache (under the read lock, held only for that copy), the first GPU (the daemon's
// shared GPU list, SharedGpuProbe::recent_gpus), the physical memory, the local hub facts of the recipes' hub models
// and their documentation links from `doc_index` (fetched by the first request). What
// grows with the number of recipes is made on the daemon's route pool. Once the client of
// `request` has gone the rest is not made, and the answer is client_left's. Changes
// nothing in the daemon state.
boost::asio::awaitable<net::Response> list_recipes(SharedState shared,
                                                   std::shared_ptr<DocIndexCache> doc_index,
                                                   const net::Request& request);

}  // namespace tesmari::daemon::server
