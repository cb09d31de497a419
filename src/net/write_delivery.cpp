#include "net/write_delivery.hpp"

#include <algorithm>

namespace tesmari::net {

void WriteDelivery::begin(std::size_t bytes) {
  size_ = bytes;
  accepted_ = 0;
  taken_ = 0;
  beyond_ = 0;
  intake_.restart();
}

void WriteDelivery::accepted(std::size_t written) {
  if (written <= accepted_) return;
  accepted_ = std::min(written, size_);
  taken_ = std::max(taken_, accepted_);
  intake_.restart();
}

void WriteDelivery::look() {
  const std::size_t reached = accepted_ + intake_.acknowledged();
  taken_ = std::max(taken_, std::min(size_, reached));
  if (reached > size_) beyond_ = std::max(beyond_, reached - size_);
}

}  // namespace tesmari::net
