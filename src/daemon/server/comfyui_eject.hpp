#pragma once
// Asking a ComfyUI instance on the machine to free its GPU memory, before a failed load
// is tried once more.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// `comfyui_url` without its trailing "/" characters, followed by "/api/free".
std::string comfyui_free_url(std::string_view comfyui_url);

// POSTs {"free_memory":true,"unload_models":true} to comfyui_free_url with a 10-second
// limit, logging the address (INFO), then the answer's status whatever it is (INFO) or
// the failure (WARN). The answer's body is not read. Never fails. The request runs on
// `remote` (the daemon's pool for calls to other servers), never on the caller's thread.
boost::asio::awaitable<void> eject_comfyui_models(util::async::BlockingPool& remote,
                                                  std::string comfyui_url);

}  // namespace tesmari::daemon::server
