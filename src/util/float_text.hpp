#pragma once
// Text of a double in plain positional notation.

#include <string>

namespace tesmari::util {

// The shortest decimal digits that read back as the same double, laid out without an
// exponent; an integral value gets no point. 0.5 -> "0.5", 2.0 -> "2", 1e-7 ->
// "0.0000001", 1e20 -> "100000000000000000000", -0.0 -> "-0". Infinities give "inf" and
// "-inf", a not-a-number "NaN".
std::string shortest_positional(double value);

// As `shortest_positional`, but a finite integral value keeps a point: 2.0 -> "2.0".
// The form error messages use to name a floating-point value.
std::string shortest_positional_with_point(double value);

}  // namespace tesmari::util
