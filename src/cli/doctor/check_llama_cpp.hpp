#pragma once
// The doctor's "llama.cpp" row: whether llama-server is on PATH and runs.

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/check_row.hpp"

namespace tesmari::cli::doctor {

// Not on PATH: Warn (it is optional). On PATH: runs "llama-server --version"; exit 0
// gives "found (LINE)" with the first output line that holds "version:" or "built with"
// (else the first line); anything else is a Fail row with the reason.
boost::asio::awaitable<CheckRow> check_llama_cpp();

}  // namespace tesmari::cli::doctor
