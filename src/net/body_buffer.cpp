#include "net/body_buffer.hpp"

#include "platform/platform.hpp"

namespace tesmari::net {

void free_body_buffer(std::string buffer) {
  platform::discard_pages(buffer.data(), buffer.capacity());
}

}  // namespace tesmari::net
