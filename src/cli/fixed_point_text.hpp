#pragma once
// A real number printed with a fixed count of decimal places, as the client commands show
// sizes: rounded to the nearest value, an exact half to the even neighbour (12.5 with no
// decimals gives "12", 13.5 gives "14").

#include <string>

namespace tesmari::cli {

std::string fixed_point_text(double value, int decimals);

}  // namespace tesmari::cli
