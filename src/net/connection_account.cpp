/*
 * Keeps three counts behind one mutex: all connections, the remote ones, and the remote ones of
 * each address. A connection enters through admit, which tests the bounds and counts it under a
 * single lock, and the Part it returns remembers the place and address it was counted under.
 * Destroying or overwriting that Part reverses the same counts through the shared State, which
 * lives as long as a Part still points to it.
 */
#include "net/connection_account.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tesmari::net {

struct ConnectionAccount::State {
  std::mutex mutex;
  // Guarded by mutex.
  std::size_t total = 0;
  std::size_t remote = 0;
  std::unordered_map<std::string, std::size_t> per_remote_address;  // never a 0

  // Must get the place and address that admit counted: the address is looked up without a check
  // for a missing entry.
  void give_back(PeerPlace place, const std::string& address) {
    const std::lock_guard lock(mutex);
    --total;
    if (place == PeerPlace::Local) return;
    --remote;
    const auto held = per_remote_address.find(address);
    if (--held->second == 0) per_remote_address.erase(held);
  }
};

ConnectionAccount::ConnectionAccount(ConnectionBounds bounds)
    : bounds_(bounds), state_(std::make_shared<State>()) {}

std::expected<ConnectionAccount::Part, ConnectionAccount::Refusal> ConnectionAccount::admit(
    PeerPlace place, std::string_view address) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->total >= bounds_.total) return std::unexpected(Refusal::Total);
    if (place == PeerPlace::Remote) {
      if (state_->remote >= bounds_.remote) return std::unexpected(Refusal::Remote);
      std::string key(address);
      // Looked up without inserting, so a refusal leaves no entry of 0 behind. With a bound of 42,
      // an address holding 41 gets in and one holding 42 does not.
      const auto held = state_->per_remote_address.find(key);
      const std::size_t count = held == state_->per_remote_address.end() ? 0 : held->second;
      if (count >= bounds_.per_remote_address) return std::unexpected(Refusal::RemoteAddress);
      state_->per_remote_address.insert_or_assign(std::move(key), count + 1);
      ++state_->remote;
    }
    ++state_->total;
  }
  return Part(state_, place, address);
}

ConnectionAccount::Part::Part(std::shared_ptr<State> state, PeerPlace place,
                              std::string_view address)
    : state_(std::move(state)), place_(place), address_(address) {}

ConnectionAccount::Part::Part(Part&&) noexcept = default;
ConnectionAccount::Part& ConnectionAccount::Part::operator=(Part&& other) noexcept {
  if (this != &other) {
    // The part held so far is given back before its place and address are overwritten. The move
    // then empties the other part's pointer, so its destructor gives nothing back.
    if (state_) state_->give_back(place_, address_);
    state_ = std::move(other.state_);
    place_ = other.place_;
    address_ = std::move(other.address_);
  }
  return *this;
}

ConnectionAccount::Part::~Part() {
  if (state_) state_->give_back(place_, address_);
}

}  // namespace tesmari::net
