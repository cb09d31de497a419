#pragma once
// Writes the text of an HTTP head into room the caller has sized beforehand (see
// std::string::resize_and_overwrite), without a capacity check per piece.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tesmari::net {

class HeadWriter {
 public:
  explicit HeadWriter(char* at) : at_(at) {}
  void put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // At most 20 characters.
  void put_number(std::uint64_t number) { at_ = std::to_chars(at_, at_ + 20, number).ptr; }
  char* at() const { return at_; }

 private:
  char* at_;
};

}  // namespace tesmari::net
