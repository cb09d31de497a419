#pragma once
// The identity of one run of a back-end, which keys its idle upstream connections: a
// back-end started again, even on the same host and port, gets a new identity and so
// never a connection to its predecessor. Ending an identity closes its idle connections
// in every pool, and a new run starts trusted whatever its predecessor sent
// (upstream_pool.hpp).

#include <cstdint>
#include <string>

namespace tesmari::net {

class UpstreamIdentity {
 public:
  // A number never handed out before in this process (never 0).
  UpstreamIdentity();
  // The same, for the run that warnings about it call `name` (a model's name).
  explicit UpstreamIdentity(std::string name);
  // The moved-from identity is left empty (0): it owns no connections.
  UpstreamIdentity(UpstreamIdentity&& other) noexcept;
  UpstreamIdentity& operator=(UpstreamIdentity&& other) noexcept;
  UpstreamIdentity(const UpstreamIdentity&) = delete;
  UpstreamIdentity& operator=(const UpstreamIdentity&) = delete;
  ~UpstreamIdentity();

  std::uint64_t value() const { return value_; }

 private:
  void end();

  std::uint64_t value_;
};

}  // namespace tesmari::net
