#include "daemon/server/routes.hpp"

#include "daemon/proxy/proxy_request.hpp"
#include "daemon/server/doc_index_cache.hpp"
#include "daemon/server/load_route.hpp"
#include "daemon/server/recipe_list_route.hpp"
#include "daemon/server/recipe_save_route.hpp"
#include "daemon/server/status_route.hpp"
#include "daemon/server/unload_route.hpp"
#include "hf/doc_links/doc_sites.hpp"
#include "net/cors.hpp"
#include "net/router.hpp"

namespace tesmari::daemon::server {

// The route table, registered in this order (a route not built yet is simply absent, so
// its path is answered 404 like any unknown path):
//
//   #   method  path                            handler
//   1   GET     /health                         health                      (not built yet)
//   2   POST    /api/load                       load_model
//   3   POST    /api/unload                     unload_model
//   4   POST    /api/auto-load                  set_auto_load               (not built yet)
//   5   POST    /api/auto-evict                 set_auto_evict              (not built yet)
//   6   GET     /api/debug                      get_debug                   (not built yet)
//   7   POST    /api/debug                      set_debug                   (not built yet)
//   8   GET     /api/status                     status
//   9   GET     /api/busy                       busy                        (not built yet)
//   10  GET     /queue                          queue_status                (not built yet)
//   11  GET     /api/queue                      queue_status                (not built yet)
//   12  POST    /api/reload                     reload                      (not built yet)
//   13  GET     /api/recipes                    list_recipes
//   14  GET     /api/logs                       get_logs                    (not built yet)
//   15  POST    /api/music/generate             music_generate              (not built yet)
//   16  GET     /api/music/audio                music_audio                 (not built yet)
//   17  POST    /api/recipes/save               save_recipe
//   18  GET     /api/plugin/opencode            get_opencode_plugin         (not built yet)
//   19  POST    /api/plugin/opencode            set_opencode_plugin         (not built yet)
//   20  GET     /.well-known/agent-card.json    a2a::handle_agent_card      (not built yet)
//   21  GET     /agent.json                     a2a::handle_agent_card      (not built yet)
//   22  POST    /                               a2a::handle_jsonrpc         (not built yet)
//   23  GET     /v1                             v1_root                     (not built yet)
//   24  GET     /v1/models                      list_models                 (not built yet)
//   25  GET     /v1/models/{model_id}           get_model                   (not built yet)
//   26  any     /v1/{*rest}                     proxy::proxy_request
net::Handler daemon_routes(const SharedState& shared) {
  net::Router router;
  router.route("POST", "/api/load",
               [shared](net::Request& request) { return load_model(shared, request); });
  router.route("POST", "/api/unload", [shared](net::Request&) { return unload_model(shared); });
  router.route("GET", "/api/status", [shared](net::Request&) { return status(shared); });
  // The documentation index is kept for the life of the daemon, from its first recipe list.
  auto doc_index = std::make_shared<DocIndexCache>(hf::doc_links::doc_sites());
  router.route("GET", "/api/recipes",
               [shared, doc_index](net::Request&) { return list_recipes(shared, doc_index); });
  router.route("POST", "/api/recipes/save", save_recipe_route);
  router.route_any("/v1/{*rest}", [shared](net::Request& request) {
    return proxy::proxy_request(shared, request);
  });
  return net::permissive_cors(std::move(router));
}

}  // namespace tesmari::daemon::server
