#pragma once
// GET and POST "/api/plugin/opencode": the OpenCode plug-in entry of the account the
// daemon runs under, reported and switched by the same operations as the `plugin
// opencode` command. The daemon's state is not touched and nothing is logged; the
// handlers block on the configuration file's input and output.

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Always 200 with the PluginStatusResponse; an unreadable or broken file reads as not
// enabled.
boost::asio::awaitable<net::Response> get_opencode_plugin();

// {"enabled": bool}: true adds the entry, false removes the first entry of ours. Answers
// 200 with the status read after the change, or 400 {"error": the operation's error
// text} with the file unchanged. A client on another machine is refused with 403 "only a
// client on this machine may change the OpenCode plug-in entry" before the body is read,
// and a body the JSON extractor refuses gets its plain-text refusal; neither touches
// anything.
boost::asio::awaitable<net::Response> set_opencode_plugin(net::Request& request);

}  // namespace tesmari::daemon::server
