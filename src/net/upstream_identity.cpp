#include "net/upstream_identity.hpp"

#include <atomic>
#include <utility>

#include "net/upstream_pool.hpp"

namespace tesmari::net {
namespace {

std::uint64_t next_identity() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

UpstreamIdentity::UpstreamIdentity() : value_(next_identity()) {}

UpstreamIdentity::UpstreamIdentity(std::string name) : value_(next_identity()) {
  name_upstream_run(value_, std::move(name));
}

UpstreamIdentity::UpstreamIdentity(UpstreamIdentity&& other) noexcept
    : value_(std::exchange(other.value_, 0)) {}

UpstreamIdentity& UpstreamIdentity::operator=(UpstreamIdentity&& other) noexcept {
  if (this != &other) {
    end();
    value_ = std::exchange(other.value_, 0);
  }
  return *this;
}

UpstreamIdentity::~UpstreamIdentity() {
  end();
}

void UpstreamIdentity::end() {
  if (value_ != 0) drop_pooled_connections(value_);
}

}  // namespace tesmari::net
