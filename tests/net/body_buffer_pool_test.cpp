#include "net/body_buffer_pool.hpp"

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

constexpr std::size_t kLarge = 4 * kSmallestKeptBodyBuffer;

class BodyBufferPoolTest : public testing::Test {
 protected:
  // Two passes free whatever earlier tests left.
  void SetUp() override { empty_the_pool(); }
  void TearDown() override { empty_the_pool(); }
  static void empty_the_pool() {
    release_idle_body_buffers();
    release_idle_body_buffers();
  }
};

TEST_F(BodyBufferPoolTest, AGivenBackBufferServesTheNextBodyThatFitsIt) {
  std::string first = take_body_buffer(kLarge);
  first.assign(kLarge, 'x');
  const char* const bytes = first.data();
  give_back_body_buffer(std::move(first));

  std::string larger = take_body_buffer(2 * kLarge);  // does not fit: a new one
  EXPECT_GE(larger.capacity(), 2 * kLarge);
  EXPECT_NE(larger.data(), bytes);
  std::string again = take_body_buffer(kSmallestKeptBodyBuffer);
  EXPECT_EQ(again.data(), bytes);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kLarge);
  give_back_body_buffer(std::move(larger));
  give_back_body_buffer(std::move(again));

  // Of the two kept, the smaller that fits.
  EXPECT_EQ(take_body_buffer(kLarge).data(), bytes);
}

TEST_F(BodyBufferPoolTest, SmallBuffersAreNotKept) {
  std::string small;
  small.reserve(kSmallestKeptBodyBuffer / 2);
  give_back_body_buffer(std::move(small));
  release_idle_body_buffers();  // anything kept would now stay one more pass
  EXPECT_LT(take_body_buffer(1).capacity(), kSmallestKeptBodyBuffer / 2);
}

TEST_F(BodyBufferPoolTest, ABufferUnusedForAWholePassIsFreed) {
  give_back_body_buffer(take_body_buffer(kLarge));
  release_idle_body_buffers();  // given back since the last pass: kept
  std::string kept = take_body_buffer(kSmallestKeptBodyBuffer);
  EXPECT_GE(kept.capacity(), kLarge);
  give_back_body_buffer(std::move(kept));

  release_idle_body_buffers();
  release_idle_body_buffers();  // a whole pass unused: freed
  EXPECT_LT(take_body_buffer(kSmallestKeptBodyBuffer).capacity(), kLarge);
}

}  // namespace
}  // namespace tesmari::net
