/*
 * Turns two optional request numbers into settings and polls a task until a result, a failed poll
 * or the deadline ends the loop. Every time computation saturates, so a huge wait means a deadline
 * that never comes and not one in the past.
 */
#include "daemon/server/music_poll_loop.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/time.hpp"

namespace tesmari::daemon::server {
namespace {

using Clock = std::chrono::steady_clock;

// `seconds` as milliseconds; the longest duration when they do not fit.
std::chrono::milliseconds saturating_seconds(std::uint64_t seconds) {
  // With a 64-bit count the limit is 9223372036854775 seconds; one more, times 1000, would
  // overflow.
  constexpr std::uint64_t kMostSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max()) / 1000;
  if (seconds > kMostSeconds) return std::chrono::milliseconds::max();
  return std::chrono::seconds(seconds);
}

}  // namespace

MusicPollSettings music_poll_settings(std::optional<std::uint64_t> poll_interval_ms,
                                      std::optional<std::uint64_t> wait_timeout_secs) {
  MusicPollSettings settings;
  if (poll_interval_ms) {
    settings.interval = std::max(util::saturating_millis(*poll_interval_ms), kMinMusicPollInterval);
  }
  // A limit of 0 is kept, and the deadline check then answers 504 before the first poll.
  if (wait_timeout_secs) settings.wait_limit_secs = *wait_timeout_secs;
  return settings;
}

Clock::time_point saturating_after(Clock::time_point start, std::chrono::milliseconds delay) {
  // Compares with the room left because the sum itself could overflow. `start` must not lie before
  // the clock's epoch, or this subtraction could.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  if (delay >= room) return Clock::time_point::max();
  return start + delay;
}

boost::asio::awaitable<std::expected<nlohmann::json, net::Response>> await_music_result(
    SharedState shared, std::string model_key, AceStepClient& client, std::string task_id,
    MusicPollSettings settings) {
  const Clock::time_point deadline =
      saturating_after(Clock::now(), saturating_seconds(settings.wait_limit_secs));
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    // The sleep is not cut short at the deadline: with a 2000 ms interval and a 3 s limit, quick
    // polls run at about 0 and 2 s and the 504 comes at about 4 s.
    if (Clock::now() >= deadline) {
      co_return std::unexpected(
          net::error_response(504, fmt::format("Timed out waiting for ACE-Step task {} after {}s",
                                               task_id, settings.wait_limit_secs)));
    }
    auto polled = co_await client.poll(task_id);
    if (!polled) co_return std::unexpected(net::error_response(502, polled.error()));
    if (*polled) co_return std::move(**polled);
    // The lock is a temporary that ends with this statement; a named one would last across the
    // sleep.
    touch_model(*shared.write(), model_key);
    pause.expires_at(saturating_after(Clock::now(), settings.interval));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tesmari::daemon::server
