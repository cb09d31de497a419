#pragma once
// The doctor's two rows about the running daemon, "Daemon" and "Context Limits", each
// from its own GET /api/status with a time limit of 3 s. Neither ever fails: an absent
// daemon is a row like any other.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/check_row.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::cli::doctor {

// "running (model: NAME)" or "running (no model loaded)" at Ok; "not reachable at URL"
// at Fail, or "the daemon's answer is too large: ..." when it answered more than the
// client reads.
boost::asio::awaitable<CheckRow> check_daemon(util::async::BlockingPool& pool);

// Whether the back-end's memory made the daemon shorten a model's context window: a
// Warn row that names each such model, else an Ok row (also when the daemon cannot be
// reached, "daemon not reachable (skipped)", or answers too much to read, "the daemon's
// answer is too large: ... (skipped)").
boost::asio::awaitable<CheckRow> check_context_limits(util::async::BlockingPool& pool);

// The "Context Limits" row of one /api/status body.
CheckRow context_limits_row(std::string_view status_body);

}  // namespace tesmari::cli::doctor
