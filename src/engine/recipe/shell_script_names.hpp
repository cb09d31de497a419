#pragma once
// The names that are a script's own: those it gives a value somewhere (NAME=value alone or
// in a declaration, `read NAME`, `for NAME`, in any branch or function body) and never
// exports. Until the script sets one, it is empty, as in bash; an exported name, like one
// the script never sets, is the environment's until then ("export PATH=/x:$PATH").

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/recipe/shell_syntax.hpp"

namespace tesmari::engine::recipe {

std::unordered_set<std::string> script_names(const std::vector<ShellList>& commands);

}  // namespace tesmari::engine::recipe
