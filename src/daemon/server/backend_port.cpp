/*
 * Finds a port for a new back-end by trying each one upwards from the configured base. A port is
 * first checked against the daemon's own records of loaded and loading models, then by opening a
 * real listener on the back-end host's addresses, which are resolved once for the whole search.
 */
#include "daemon/server/backend_port.hpp"

#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/platform.hpp"

namespace tesmari::daemon::server {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool used_by_a_model(const DaemonState& state, std::uint16_t port) {
  for (const auto& [key, model] : state.loaded) {
    if (model.process.port == port) return true;
  }
  // A model still loading may not listen yet, so the test listener alone could miss its port.
  for (const auto& [key, load] : state.loading) {
    if (load.port == port) return true;
  }
  return false;
}

// The addresses `host` resolves to; none when it does not resolve.
std::vector<tcp::endpoint> resolve_host(asio::io_context& context, const std::string& host) {
  std::vector<tcp::endpoint> endpoints;
  tcp::resolver resolver(context);
  boost::system::error_code error;
  // Port "0" is a placeholder that can_listen replaces. On an error the result is empty, so no
  // port passes the test and the search ends in kNoFreeBackendPort.
  for (const auto& entry : resolver.resolve(host, "0", tcp::resolver::numeric_service, error)) {
    endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

// Whether a listener can be opened on one of `addresses` at `port`; it is closed at once.
bool can_listen(asio::io_context& context, const std::vector<tcp::endpoint>& addresses,
                std::uint16_t port) {
  for (tcp::endpoint endpoint : addresses) {
    endpoint.port(port);
    tcp::acceptor acceptor(context);
    boost::system::error_code error;
    // A protocol that this machine lacks, such as IPv6, only rules out that address; success on
    // one address is enough.
    if (acceptor.open(endpoint.protocol(), error); error) continue;
    const auto native = static_cast<std::intptr_t>(acceptor.native_handle());
    // Done before the bind, because socket options that govern address reuse have to be set by
    // then.
    if (!platform::prepare_listener_socket(native, platform::ListenerUse::Probe)) continue;
    acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) return true;
  }
  return false;
}

}  // namespace

std::expected<std::uint16_t, std::string> choose_backend_port(const DaemonState& state) {
  asio::io_context context;
  const std::vector<tcp::endpoint> addresses = resolve_host(context, state.config.backend_host);
  // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and the loop would
  // never end.
  for (std::uint32_t port = state.config.backend_port_base; port <= 65535; ++port) {
    const auto candidate = static_cast<std::uint16_t>(port);
    // The lookup in the records comes first, so no socket is opened for a port already known to be
    // taken.
    if (!used_by_a_model(state, candidate) && can_listen(context, addresses, candidate)) {
      return candidate;
    }
  }
  return std::unexpected(std::string(kNoFreeBackendPort));
}

}  // namespace tesmari::daemon::server
