/*
 * Looks up the model, counts its permits and tries for a slot under one read of the state, then
 * returns either a guard with a target or what the request needs to wait.
 */
#include "daemon/proxy/slot_admission.hpp"

namespace tesmari::daemon::proxy {

AdmissionAtOnce admit_at_once(const server::SharedState& shared, std::string_view key,
                              std::optional<std::string>& prompt) {
  // Held until the return, because `entry` and `model` point into the loaded map.
  const auto state = shared.read();
  const auto entry = state->loaded.find(key);
  const server::LoadedModel* model = entry == state->loaded.end() ? nullptr : &entry->second;
  const std::size_t permits =
      model ? occupancy::permit_count(model->facts.of(model->process.recipe).parallel_slots) : 1;
  auto guard = occupancy::try_admit_request(state->occupancy, key, prompt, permits);
  if (!guard) {
    return {.guard = std::nullopt,
            .target = std::nullopt,
            .slots = {.occupancy = state->occupancy, .permits = permits}};
  }
  std::optional<ProxyTarget> target;
  if (model) target = touch_and_copy_target(*model);
  return {.guard = std::move(guard), .target = std::move(target), .slots = {}};
}

}  // namespace tesmari::daemon::proxy
