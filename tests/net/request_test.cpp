#include "net/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "support/net_testing.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLimit = 8 * kMiB;
// What a buffer may hold past the limit.
constexpr std::size_t kSmallConstant = 64 * 1024;

// The byte at `offset` of a test body.
char byte_at(std::size_t offset) {
  return static_cast<char>('a' + offset % 26);
}

// A body of unknown length (a chunked one) that arrives in chunks of `chunk` bytes,
// `total` bytes in all (endless when none), and notes the buffer it was read into at
// each read.
class ChunkedBody final : public BodySource {
 public:
  ChunkedBody(std::size_t chunk, std::optional<std::size_t> total, std::vector<std::size_t>& seen)
      : chunk_(chunk), total_(total), seen_(seen) {}

  std::optional<std::uint64_t> declared_length() const override { return std::nullopt; }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::string& out,
                                                                     std::size_t max) override {
    const std::size_t capacity = out.capacity();
    seen_.push_back(capacity);
    if (total_ && sent_ == *total_) co_return 0;
    if (left_in_chunk_ == 0) left_in_chunk_ = chunk_;
    std::size_t n = std::min(max, left_in_chunk_);
    if (total_) n = std::min(n, *total_ - sent_);
    for (std::size_t i = 0; i < n; ++i) out.push_back(byte_at(sent_ + i));
    // A source writes within the room it was given.
    if (out.capacity() != capacity) co_return std::unexpected("the buffer was outgrown");
    sent_ += n;
    left_in_chunk_ -= n;
    co_return n;
  }

  std::size_t sent() const { return sent_; }

 private:
  std::size_t chunk_;
  std::optional<std::size_t> total_;
  std::vector<std::size_t>& seen_;
  std::size_t sent_ = 0;
  std::size_t left_in_chunk_ = 0;
};

struct Read {
  std::expected<std::string, BodyError> body;
  std::vector<std::size_t> capacities;  // of the buffer, at each read
  std::size_t sent = 0;                 // bytes the source gave
};

Read read_chunked(std::size_t chunk, std::optional<std::size_t> total, std::size_t limit) {
  return test_support::run_on_this_thread([&]() -> asio::awaitable<Read> {
    Read read;
    auto source = std::make_unique<ChunkedBody>(chunk, total, read.capacities);
    const ChunkedBody& body = *source;
    const auto executor = co_await asio::this_coro::executor;
    Request request(RequestHead(), std::move(source), OneShotEvent(executor));
    read.body = co_await request.read_body(limit);
    read.sent = body.sent();
    co_return read;
  });
}

// Neither the buffer nor, while it grows, the old buffer's bytes and their copy hold
// more than the limit and a small constant.
void expect_held_within_limit(const std::vector<std::size_t>& capacities, std::size_t limit) {
  ASSERT_FALSE(capacities.empty());
  EXPECT_LE(std::ranges::max(capacities), limit + kSmallConstant);
  for (std::size_t i = 1; i < capacities.size(); ++i) {
    if (capacities[i] != capacities[i - 1]) {
      EXPECT_LE(2 * capacities[i - 1], limit + kSmallConstant)
          << "grown from " << capacities[i - 1] << " to " << capacities[i];
    }
  }
}

TEST(RequestBodyTest, AnEndlessChunkedBodyFailsBeforeItsBufferPassesTheLimit) {
  const Read read = read_chunked(kMiB, std::nullopt, kLimit);
  ASSERT_FALSE(read.body);
  EXPECT_EQ(read.body.error().kind, BodyError::Kind::LengthLimit);
  EXPECT_EQ(read.sent, kLimit + 1);  // one byte past the limit tells
  expect_held_within_limit(read.capacities, kLimit);
}

TEST(RequestBodyTest, ChunkedBodiesUpToTheLimitAreReadWholeWithinIt) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, 100 * std::size_t{1000},
                                   kLimit / 2, kLimit / 2 + 1, kLimit - 1, kLimit}) {
    SCOPED_TRACE(length);
    for (const std::size_t chunk : {std::size_t{1000}, kMiB}) {
      const Read read = read_chunked(chunk, length, kLimit);
      ASSERT_TRUE(read.body) << read.body.error().message;
      EXPECT_EQ(read.body->size(), length);
      std::string expected(length, ' ');
      for (std::size_t i = 0; i < length; ++i) expected[i] = byte_at(i);
      EXPECT_TRUE(*read.body == expected);
      expect_held_within_limit(read.capacities, kLimit);
    }
  }
  // Small limits (a management route's) hold to them too.
  const Read small = read_chunked(100, 3000, 2000);
  ASSERT_FALSE(small.body);
  EXPECT_EQ(small.body.error().kind, BodyError::Kind::LengthLimit);
  expect_held_within_limit(small.capacities, 2000);
}

}  // namespace
}  // namespace tesmari::net
