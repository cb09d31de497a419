#pragma once
// UTF-8 repair for text that comes from outside programs.

#include <string>
#include <string_view>

namespace tesmari::util {

// `bytes` as valid UTF-8: every maximal invalid sequence becomes U+FFFD, as lossy
// decoders do; valid text is returned unchanged.
std::string valid_utf8(std::string_view bytes);

}  // namespace tesmari::util
