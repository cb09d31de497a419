#include "util/constant_time_equal.hpp"

namespace tesmari::util {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, and the volatile accumulator keeps the compiler from ending
  // the loop at the first difference.
  volatile unsigned char differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differences = differences | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differences == 0;
}

}  // namespace tesmari::util
