#pragma once
// Waiting for a submitted music task: its result is asked for at once and then once per
// poll interval until the task has finished or its deadline has passed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/acestep_client.hpp"
#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

inline constexpr std::chrono::milliseconds kMinMusicPollInterval{250};
inline constexpr std::chrono::milliseconds kDefaultMusicPollInterval{2000};
inline constexpr std::uint64_t kDefaultMusicWaitSecs = 1800;

struct MusicPollSettings {
  std::chrono::milliseconds interval = kDefaultMusicPollInterval;
  std::uint64_t wait_limit_secs = kDefaultMusicWaitSecs;
};

// The request's "poll_interval_ms" (at least kMinMusicPollInterval; an interval too long
// for the clock becomes its longest) and "wait_timeout_secs" (no minimum), with their
// defaults.
MusicPollSettings music_poll_settings(std::optional<std::uint64_t> poll_interval_ms,
                                      std::optional<std::uint64_t> wait_timeout_secs);

// `delay` after `start`, or the clock's last instant (which never comes) when that lies
// beyond it.
std::chrono::steady_clock::time_point saturating_after(std::chrono::steady_clock::time_point start,
                                                       std::chrono::milliseconds delay);

// Polls the task `task_id` through `client` until it has finished and gives its result.
// The deadline is the call's start plus the wait limit: once it has passed, before a
// poll, the answer is 504 "Timed out waiting for ACE-Step task {id} after {limit}s". A
// failed poll is a 502 with the client's text. After each unfinished poll the last use
// of `model_key` is renewed (under the write lock, released at once) and the loop
// sleeps on a timer for the interval; no lock is held across a request or a sleep.
boost::asio::awaitable<std::expected<nlohmann::json, net::Response>> await_music_result(
    SharedState shared, std::string model_key, AceStepClient& client, std::string task_id,
    MusicPollSettings settings);

}  // namespace tesmari::daemon::server
