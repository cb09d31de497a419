/*
 * One search decides between overwriting in place, which keeps the order of the arguments, and
 * appending two elements at the end.
 */
#include "engine/recipe/set_flag.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {

void set_flag(std::vector<std::string>& args, std::string_view flag, std::string_view value) {
  const auto found = std::find(args.begin(), args.end(), flag);
  if (found == args.end()) {
    args.emplace_back(flag);
    args.emplace_back(value);
  } else if (std::next(found) != args.end()) {
    *std::next(found) = value;
  }
}

}  // namespace tesmari::engine::recipe
