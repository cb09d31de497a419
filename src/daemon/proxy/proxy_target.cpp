#include "daemon/proxy/proxy_target.hpp"

#include "daemon/server/daemon_state.hpp"
#include "engine/recipe/context.hpp"
#include "engine/recipe/multimodal_limits.hpp"

namespace tesmari::daemon::proxy {

std::optional<ProxyTarget> touch_and_copy_target(const server::DaemonState& state,
                                                 std::string_view key) {
  server::touch_model(state, key);
  const auto entry = state.loaded.find(key);
  if (entry == state.loaded.end()) return std::nullopt;
  const engine::process::BackendProcess& process = entry->second.process;
  return ProxyTarget{.host = process.host,
                     .port = process.port,
                     .backend = process.recipe.backend,
                     .bearer = process.bearer_header(),
                     .context = engine::recipe::context_length(process.recipe),
                     .prune_mm_after = engine::recipe::prune_mm_after(process.recipe),
                     .running = running_recipe_facts(process.recipe),
                     .upstream_identity = entry->second.upstream.value()};
}

}  // namespace tesmari::daemon::proxy
