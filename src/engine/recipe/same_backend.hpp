#pragma once
// Whether one running back-end can serve two recipes.

#include <map>
#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Arguments as the equivalence test sees them: without "host", "port" and every name
// starting "prune-" or "prune_" (the daemon sets the address; pruning is the proxy's),
// and with "default-chat-template-kwargs" counted as "chat-template-kwargs" (the later
// of the two in `args` wins).
using ComparableArgs = std::map<std::string, TomlValue>;
ComparableArgs comparable_args(const ArgMap& args);

// True when the two recipes agree on the kind, the canonical model path, runtime,
// binary (tilde-expanded), image, caps (in order), env, env-prepend and the comparable
// arguments (same variant and value; a Float never equals an Integer, NaN nothing).
// Name, path, inherits and the inheritance root take no part. Symmetric.
bool same_backend(const Recipe& a, const Recipe& b);

}  // namespace tesmari::engine::recipe
