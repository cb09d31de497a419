/*
 * Looks a model up in the daemon state, marks it as used and gathers what forwarding a request to
 * it needs into one self-contained value.
 */
#include "daemon/proxy/proxy_target.hpp"

#include "daemon/server/daemon_state.hpp"
#include "engine/recipe/recipe_facts.hpp"

namespace tesmari::daemon::proxy {

std::optional<ProxyTarget> touch_and_copy_target(const server::DaemonState& state,
                                                 std::string_view key) {
  const auto entry = state.loaded.find(key);
  if (entry == state.loaded.end()) return std::nullopt;
  return touch_and_copy_target(entry->second);
}

ProxyTarget touch_and_copy_target(const server::LoadedModel& model) {
  server::touch_model(model);
  const engine::process::BackendProcess& process = model.process;
  // Facts of the recipe that is running, which may differ from the requested one; proxy_request
  // later replaces prune_mm_after when the requested recipe sets its own.
  const engine::recipe::RecipeFacts& facts = model.facts.of(process.recipe);
  return ProxyTarget{
      .host = process.host,
      .port = process.port,
      .backend = process.recipe.backend,
      .bearer = process.bearer_header(),
      .context = engine::recipe::context_length(process.recipe, facts),
      .prune_mm_after = facts.prune_mm_after,
      .running = {.served_model_name = facts.served_model_name, .reasoning = facts.reasoning},
      .upstream_identity = model.upstream.value()};
}

}  // namespace tesmari::daemon::proxy
