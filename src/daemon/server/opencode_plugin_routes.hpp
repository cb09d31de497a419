#pragma once
// GET and POST "/api/plugin/opencode": the OpenCode plug-in entry of the account the
// daemon runs under, reported and switched by the same operations as the `plugin
// opencode` command. The daemon's state is not touched and nothing is logged; the
// configuration file's input and output run on the daemon's route pool.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Always 200 with the PluginStatusResponse; an unreadable or broken file reads as not
// enabled. The file is not read for a client that has gone before its turn
// (client_left's answer).
boost::asio::awaitable<net::Response> get_opencode_plugin(SharedState shared,
                                                          const net::Request& request);

// {"enabled": bool}: true adds the entry, false removes the first entry of ours. Answers
// 200 with the status read after the change, or 400 {"error": the operation's error
// text} with the file unchanged. A client on another machine is refused with 403 "only a
// client on this machine may change the OpenCode plug-in entry" before the body is read,
// and a body the JSON extractor refuses gets its plain-text refusal; neither touches
// anything. A change once asked for is made, also for a client that has gone meanwhile.
boost::asio::awaitable<net::Response> set_opencode_plugin(SharedState shared,
                                                          net::Request& request);

}  // namespace tesmari::daemon::server
