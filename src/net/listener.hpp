#pragma once
// A bound, listening TCP socket: made first so that a bind failure can be reported
// before anything else starts, then handed to `serve`.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace tesmari::net {

class Listener {
 public:
  // Binds and listens on an IPv4 address ("0.0.0.0", "127.0.0.1") and port (0 picks a
  // free one). The error is the operating system's text ("Address already in use").
  // Accepted connections run on `executor`'s execution context.
  static std::expected<Listener, std::string> bind(const boost::asio::any_io_executor& executor,
                                                   std::string_view address, std::uint16_t port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The port actually bound.
  std::uint16_t port() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tesmari::net
