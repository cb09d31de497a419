#include "daemon/proxy/proxy_target.hpp"

#include "daemon/server/daemon_state.hpp"
#include "engine/recipe/recipe_facts.hpp"

namespace tesmari::daemon::proxy {

std::optional<ProxyTarget> touch_and_copy_target(const server::DaemonState& state,
                                                 std::string_view key) {
  server::touch_model(state, key);
  const auto entry = state.loaded.find(key);
  if (entry == state.loaded.end()) return std::nullopt;
  const engine::process::BackendProcess& process = entry->second.process;
  const engine::recipe::RecipeFacts& facts = entry->second.facts.of(process.recipe);
  return ProxyTarget{
      .host = process.host,
      .port = process.port,
      .backend = process.recipe.backend,
      .bearer = process.bearer_header(),
      .context = engine::recipe::context_length(process.recipe, facts),
      .prune_mm_after = facts.prune_mm_after,
      .running = {.served_model_name = facts.served_model_name, .reasoning = facts.reasoning},
      .upstream_identity = entry->second.upstream.value()};
}

}  // namespace tesmari::daemon::proxy
