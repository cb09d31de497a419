#pragma once
// A real number printed with no decimal places, as the client tables show sizes: rounded
// to the nearest whole number, an exact half to the even neighbour (12.5 gives "12",
// 13.5 gives "14").

#include <string>

namespace tesmari::cli::list {

std::string whole_number_text(double value);

}  // namespace tesmari::cli::list
