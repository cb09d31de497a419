#include "net/connection_account.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

using Refusal = ConnectionAccount::Refusal;

// Remote peers take what their bounds allow and no more, whatever their addresses; the
// part of the total they never hold stays for the machine's own clients, who may also take
// what remote peers leave; a part given back is room again.
TEST(ConnectionAccount, RemotePeersStayWithinTheirBoundsAndTheRestIsKeptForLocalClients) {
  ConnectionAccount account(ConnectionBounds{.total = 6, .remote = 3, .per_remote_address = 2});
  std::vector<ConnectionAccount::Part> held;
  struct Step {
    PeerPlace place;
    std::string address;
    std::optional<Refusal> refused;  // nothing: admitted, and its part held
  };
  const Step steps[] = {
      {PeerPlace::Remote, "10.0.0.1", std::nullopt},
      {PeerPlace::Remote, "10.0.0.1", std::nullopt},
      {PeerPlace::Remote, "10.0.0.1", Refusal::RemoteAddress},
      {PeerPlace::Remote, "10.0.0.2", std::nullopt},
      {PeerPlace::Remote, "10.0.0.3", Refusal::Remote},
      {PeerPlace::Local, "127.0.0.1", std::nullopt},
      {PeerPlace::Local, "127.0.0.1", std::nullopt},
      {PeerPlace::Local, "::1", std::nullopt},
      {PeerPlace::Local, "127.0.0.1", Refusal::Total},
  };
  for (const Step& step : steps) {
    auto part = account.admit(step.place, step.address);
    if (step.refused) {
      EXPECT_EQ(part.has_value() ? std::nullopt : std::optional(part.error()), step.refused)
          << step.address << " after " << held.size() << " held";
    } else {
      ASSERT_TRUE(part.has_value()) << step.address << " after " << held.size() << " held";
      held.push_back(std::move(*part));
    }
  }
  // A remote part given back (the first of 10.0.0.1) is room for a remote peer again, and
  // a moved part is given back once.
  ConnectionAccount::Part moved = std::move(held.front());
  held.erase(held.begin());
  EXPECT_EQ(account.admit(PeerPlace::Remote, "10.0.0.3").error(), Refusal::Total);
  held.pop_back();  // a local part: the total has room, remote peers still none
  EXPECT_EQ(account.admit(PeerPlace::Remote, "10.0.0.3").error(), Refusal::Remote);
  { const ConnectionAccount::Part gone = std::move(moved); }
  auto admitted = account.admit(PeerPlace::Remote, "10.0.0.3");
  EXPECT_TRUE(admitted.has_value());
  EXPECT_EQ(account.admit(PeerPlace::Remote, "10.0.0.4").error(), Refusal::Remote);
}

// The bounds leave the server's other work its descriptors, whatever the limit and the
// workers; remote peers get half of the connections, one remote address an eighth of that.
TEST(ConnectionBoundsOf, TheDescriptorLimitInForce) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t workers;
    ConnectionBounds bounds;
  };
  const Case cases[] = {
      {1024, 8, {.total = 680, .remote = 340, .per_remote_address = 42}},
      {1024, 64, {.total = 512, .remote = 256, .per_remote_address = 32}},
      {256, 2, {.total = 128, .remote = 64, .per_remote_address = 8}},
      {8, 1, {.total = 4, .remote = 2, .per_remote_address = 1}},
      {1 << 20, 8, {.total = kMostConnections, .remote = 4096, .per_remote_address = 512}},
      {std::nullopt, 8, {.total = kMostConnections, .remote = 4096, .per_remote_address = 512}},
  };
  for (const Case& c : cases) {
    const ConnectionBounds bounds = connection_bounds(c.limit, c.workers);
    const std::string limit = (c.limit ? std::to_string(*c.limit) : "none") + ", " +
                              std::to_string(c.workers) + " workers";
    EXPECT_EQ(bounds.total, c.bounds.total) << limit;
    EXPECT_EQ(bounds.remote, c.bounds.remote) << limit;
    EXPECT_EQ(bounds.per_remote_address, c.bounds.per_remote_address) << limit;
  }
}

}  // namespace
}  // namespace tesmari::net
