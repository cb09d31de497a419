/*
 * Opens, prepares, binds and starts a listening TCP socket in one call, so a Listener exists only
 * once all these steps have succeeded. A failure returns early with the system's message, and the
 * half-made Impl closes its socket as it is destroyed.
 */
#include "net/listener.hpp"

#include <string>

#include "net/listener_impl.hpp"
#include "platform/platform.hpp"

namespace tesmari::net {

namespace asio = boost::asio;

std::expected<Listener, std::string> Listener::bind(const asio::any_io_executor& executor,
                                                    std::string_view address, std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address_v4(std::string(address), ec);
  if (ec) return std::unexpected(ec.message());
  auto impl = std::make_unique<Impl>(executor);
  asio::ip::tcp::acceptor& acceptor = impl->acceptor;
  if (acceptor.open(asio::ip::tcp::v4(), ec); ec) return std::unexpected(ec.message());
  const auto native = static_cast<std::intptr_t>(acceptor.native_handle());
  // The native handle exists only after open, and the socket's options have to be in place before
  // bind.
  platform::make_socket_uninheritable(native);
  // Lets a restarted daemon bind while old connections linger, never a port in use.
  platform::prepare_listener_socket(native, platform::ListenerUse::Serve);
  if (acceptor.bind(asio::ip::tcp::endpoint(ip, port), ec); ec)
    return std::unexpected(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(ec.message());
  }
  return Listener(std::move(impl));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

// Asks the socket itself, so a bind to port 0 yields the port the system chose; on an error the
// endpoint is empty and the result is 0.
std::uint16_t Listener::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

}  // namespace tesmari::net
