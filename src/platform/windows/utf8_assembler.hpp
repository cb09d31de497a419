#pragma once
// UTF-8 text that arrives in pieces, handed on in whole sequences, so that a character
// whose bytes were split between two writes can still be converted as one.

#include <string>
#include <string_view>

namespace tesmari::platform {

class Utf8Assembler {
 public:
  // The bytes held from before followed by `piece`, up to the end of the last whole
  // sequence. A trailing start of a sequence that the next piece can still complete is
  // held back; bytes that can never become valid UTF-8 are handed on as they are, for the
  // conversion to replace.
  std::string take(std::string_view piece);

 private:
  std::string held_;
};

}  // namespace tesmari::platform
