#include "net/peer_place.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

TEST(PlaceOf, OnlyTheLoopbackAddressesThemselvesAreLocal) {
  for (const std::string_view address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(place_of(address), PeerPlace::Local) << address;
  }
  for (const std::string_view address :
       {"127.0.0.2", "127.1.2.3", "::ffff:127.0.0.2", "192.168.1.9", "10.0.0.1", "2001:db8::7",
        "0.0.0.0", "::", ""}) {
    EXPECT_EQ(place_of(address), PeerPlace::Remote) << address;
  }
}

}  // namespace
}  // namespace tesmari::net
