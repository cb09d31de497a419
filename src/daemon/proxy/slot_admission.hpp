#pragma once
// Taking one of a model's slots for a proxied request together with what the request
// needs to know about the model, in one shared lock of the daemon state.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/occupancy.hpp"
#include "daemon/proxy/proxy_target.hpp"
#include "daemon/server/shared_state.hpp"

namespace tesmari::daemon::proxy {

// Where a request that found no free slot waits: the registry and the model's permits.
struct Slots {
  std::shared_ptr<occupancy::Occupancy> occupancy;
  std::size_t permits = 1;
};

struct AdmissionAtOnce {
  // The request running; none when it has to wait.
  std::optional<occupancy::RunningRequestGuard> guard;
  // With a guard: the model's target, none when the model is not loaded.
  std::optional<ProxyTarget> target;
  // Without a guard: the slots to wait for.
  Slots slots;
};

// The request admitted for the model `key` when one of its slots is free and no earlier
// request waits (occupancy::try_admit_request, which takes `prompt` then), with the
// model's last use renewed and its target copied (touch_and_copy_target); otherwise the
// slots to wait for. A model that is not loaded has one slot. Takes the state's shared
// lock once, the registry's locks inside it.
AdmissionAtOnce admit_at_once(const server::SharedState& shared, std::string_view key,
                              std::optional<std::string>& prompt);

}  // namespace tesmari::daemon::proxy
