#include "daemon/server/routes.hpp"

#include "daemon/a2a/agent_card.hpp"
#include "daemon/a2a/jsonrpc_endpoint.hpp"
#include "daemon/a2a/message_send.hpp"
#include "daemon/proxy/proxy_request.hpp"
#include "daemon/server/busy_route.hpp"
#include "daemon/server/doc_index_cache.hpp"
#include "daemon/server/health_route.hpp"
#include "daemon/server/load_route.hpp"
#include "daemon/server/logs_route.hpp"
#include "daemon/server/music_audio_route.hpp"
#include "daemon/server/music_generate_route.hpp"
#include "daemon/server/opencode_plugin_routes.hpp"
#include "daemon/server/queue_route.hpp"
#include "daemon/server/recipe_list_route.hpp"
#include "daemon/server/recipe_save_route.hpp"
#include "daemon/server/reload_route.hpp"
#include "daemon/server/status_route.hpp"
#include "daemon/server/switch_routes.hpp"
#include "daemon/server/unload_route.hpp"
#include "daemon/server/v1_model_routes.hpp"
#include "hf/doc_links/doc_sites.hpp"
#include "net/cors.hpp"
#include "net/router.hpp"

namespace tesmari::daemon::server {

// The route table, registered in this order (a route not built yet is simply absent, so
// its path is answered 404 like any unknown path):
//
//   #   method  path                            handler
//   1   GET     /health                         health
//   2   POST    /api/load                       load_model
//   3   POST    /api/unload                     unload_model
//   4   POST    /api/auto-load                  set_auto_load
//   5   POST    /api/auto-evict                 set_auto_evict
//   6   GET     /api/debug                      get_debug
//   7   POST    /api/debug                      set_debug
//   8   GET     /api/status                     status
//   9   GET     /api/busy                       busy
//   10  GET     /queue                          queue_status
//   11  GET     /api/queue                      queue_status
//   12  POST    /api/reload                     reload
//   13  GET     /api/recipes                    list_recipes
//   14  GET     /api/logs                       get_logs
//   15  POST    /api/music/generate             music_generate
//   16  GET     /api/music/audio                music_audio
//   17  POST    /api/recipes/save               save_recipe
//   18  GET     /api/plugin/opencode            get_opencode_plugin
//   19  POST    /api/plugin/opencode            set_opencode_plugin
//   20  GET     /.well-known/agent-card.json    a2a::handle_agent_card
//   21  GET     /agent.json                     a2a::handle_agent_card
//   22  POST    /                               a2a::handle_jsonrpc
//   23  GET     /v1                             v1_root
//   24  GET     /v1/models                      list_models
//   25  GET     /v1/models/{model_id}           get_model
//   26  any     /v1/{*rest}                     proxy::proxy_request
net::Handler daemon_routes(const SharedState& shared) {
  net::Router router;
  router.route("GET", "/health", [shared](net::Request&) { return health(shared); });
  router.route("POST", "/api/load",
               [shared](net::Request& request) { return load_model(shared, request); });
  router.route("POST", "/api/unload", [shared](net::Request&) { return unload_model(shared); });
  router.route("POST", "/api/auto-load",
               [shared](net::Request& request) { return set_auto_load(shared, request); });
  router.route("POST", "/api/auto-evict",
               [shared](net::Request& request) { return set_auto_evict(shared, request); });
  router.route("GET", "/api/debug", [shared](net::Request&) { return get_debug(shared); });
  router.route("POST", "/api/debug",
               [shared](net::Request& request) { return set_debug(shared, request); });
  router.route("GET", "/api/status", [shared](net::Request&) { return status(shared); });
  router.route("GET", "/api/busy", [shared](net::Request&) { return busy(shared); });
  router.route("GET", "/queue", [shared](net::Request&) { return queue_status(shared); });
  router.route("GET", "/api/queue", [shared](net::Request&) { return queue_status(shared); });
  router.route("POST", "/api/reload", [shared](net::Request&) { return reload(shared); });
  // The documentation index is kept for the life of the daemon, from its first recipe list.
  auto doc_index = std::make_shared<DocIndexCache>(hf::doc_links::doc_sites());
  router.route("GET", "/api/recipes", [shared, doc_index](net::Request& request) {
    return list_recipes(shared, doc_index, request);
  });
  router.route("GET", "/api/logs",
               [shared](net::Request& request) { return get_logs(shared, request); });
  router.route("POST", "/api/music/generate",
               [shared](net::Request& request) { return music_generate(shared, request); });
  auto audio_slots = std::make_shared<util::async::AsyncSemaphore>(kConcurrentAudioAnswers);
  router.route("GET", "/api/music/audio", [shared, audio_slots](net::Request& request) {
    return music_audio(shared, *audio_slots, request);
  });
  router.route("POST", "/api/recipes/save", save_recipe_route);
  router.route("GET", "/api/plugin/opencode",
               [shared](net::Request& request) { return get_opencode_plugin(shared, request); });
  router.route("POST", "/api/plugin/opencode",
               [shared](net::Request& request) { return set_opencode_plugin(shared, request); });
  router.route("GET", "/.well-known/agent-card.json",
               [shared](net::Request& request) { return a2a::handle_agent_card(shared, request); });
  router.route("GET", "/agent.json",
               [shared](net::Request& request) { return a2a::handle_agent_card(shared, request); });
  auto a2a_send_slots = std::make_shared<util::async::AsyncSemaphore>(a2a::kConcurrentSends);
  router.route(
      "POST", "/",
      [shared, a2a_send_slots](net::Request& request) {
        return a2a::handle_jsonrpc(shared, *a2a_send_slots, request);
      },
      a2a::jsonrpc_route_options());
  router.route("GET", "/v1", [](net::Request&) { return v1_root(); });
  router.route("GET", "/v1/models",
               [shared](net::Request& request) { return list_models(shared, request); });
  router.route("GET", "/v1/models/{model_id}", [shared](net::Request& request) {
    return get_model(shared, request, std::string(request.path_param("model_id").value_or("")));
  });
  router.route_any("/v1/{*rest}", [shared](net::Request& request) {
    return proxy::proxy_request(shared, request);
  });
  return net::permissive_cors(std::move(router));
}

}  // namespace tesmari::daemon::server
