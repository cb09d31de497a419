#include "net/body_buffer.hpp"

#include <cstddef>

#include "platform/platform.hpp"

namespace tesmari::net {

namespace {

// Below these, discarding a buffer's pages is not worth a system call.
constexpr std::size_t kLargeBuffer = std::size_t{512} << 10;
constexpr std::size_t kUnreadBuffer = std::size_t{64} << 10;

void free_from(std::string buffer, std::size_t smallest) {
  if (buffer.capacity() >= smallest) platform::discard_pages(buffer.data(), buffer.capacity());
}

}  // namespace

void free_body_buffer(std::string buffer) {
  free_from(std::move(buffer), kLargeBuffer);
}

void free_unread_body_buffer(std::string buffer) {
  free_from(std::move(buffer), kUnreadBuffer);
}

}  // namespace tesmari::net
