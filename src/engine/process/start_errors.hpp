#pragma once
// The two failures of bringing a back-end up. The recipe layer's EngineError carries
// them as its SpawnFailed ("Backend process failed to start: {}") and
// HealthCheckFailed ("Backend health check failed after {}s") variants.

#include <cstdint>
#include <string>

namespace tesmari::engine::process {

struct SpawnFailed {
  std::string text;
};

struct HealthCheckFailed {
  std::uint64_t limit_secs = 0;  // the configured limit, not the time that passed
};

}  // namespace tesmari::engine::process
