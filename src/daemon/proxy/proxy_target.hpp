#pragma once
// What one proxied request needs to know about the model that serves it, copied out of
// the daemon state in one locked step so that nothing later reads the shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/proxy/thinking_kwargs.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::server {
struct DaemonState;
struct LoadedModel;
}  // namespace tesmari::daemon::server

namespace tesmari::daemon::proxy {

struct ProxyTarget {
  std::string host;
  std::uint16_t port = 0;
  engine::recipe::BackendKind backend = engine::recipe::BackendKind::Vllm;
  std::optional<std::string> bearer;    // the back-end's own "authorization" value
  std::optional<std::int64_t> context;  // the running recipe's configured context
  // The multimodal items a resend after a 400 keeps; none: no resend.
  std::optional<std::uint64_t> prune_mm_after;
  RunningRecipeFacts running;           // of the running recipe
  std::uint64_t upstream_identity = 0;  // the run's identity (net::UpstreamIdentity)
};

// Renews the last use of the model `key` and copies its facts; nothing when it is no
// longer loaded. REQUIRES: the state's lock held (shared is enough).
std::optional<ProxyTarget> touch_and_copy_target(const server::DaemonState& state,
                                                 std::string_view key);
// The same for a model found in `loaded`.
ProxyTarget touch_and_copy_target(const server::LoadedModel& model);

}  // namespace tesmari::daemon::proxy
