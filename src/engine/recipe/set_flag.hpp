#pragma once
// Imposing one "--flag value" pair on an argument list that may already hold the flag.

#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

// Sets `flag` to `value` in `args`: the element after the first element equal to `flag`
// (whole element, exact bytes) becomes `value`. A flag that is the last element is left
// as it is and nothing is added; a missing flag is appended together with `value`. Only
// the first occurrence counts, and "--flag=value" is not recognised as the flag.
void set_flag(std::vector<std::string>& args, std::string_view flag, std::string_view value);

}  // namespace tesmari::engine::recipe
