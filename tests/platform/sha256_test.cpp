/*
 * Checks the SHA-256 digest of an empty message and of a 56-byte message fed in two updates of 28
 * bytes.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace tesmari::platform {
namespace {

TEST(Sha256, MatchesTheStandardVectorsInOneOrManyPieces) {
  Sha256 empty;
  EXPECT_EQ(empty.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  // With 56 bytes, the padding and the 8-byte length no longer fit in the first 64-byte block, so
  // finishing takes a second one.
  for (std::string_view piece : {"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}) {
    pieces.update(piece);
  }
  EXPECT_EQ(pieces.hex_digest(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace tesmari::platform
