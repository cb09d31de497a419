#pragma once
// Parameter counts as short display texts.

#include <cstdint>
#include <string>

namespace tesmari::engine::recipe {

// "?" for 0; from 10^9 the count in billions with one decimal ("7.2B"); from 10^6 in
// millions without decimals ("494M"); below that in thousands without decimals ("125K",
// "0K" for 500). The count is divided as a double and rounded to nearest, exact ties to
// even (1500 and 2500 both give "2K").
std::string format_param_count(std::uint64_t count);

}  // namespace tesmari::engine::recipe
