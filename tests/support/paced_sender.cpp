#include "support/paced_sender.hpp"

#include <poll.h>

#include <algorithm>
#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace tesmari::test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what arrives until `until`; true once the server has closed the connection.
bool read_until(boost::asio::ip::tcp::socket& socket, Clock::time_point until,
                std::string& received) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{socket.native_handle(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    std::array<char, 4096> buffer;
    boost::system::error_code ec;
    const std::size_t got = socket.read_some(boost::asio::buffer(buffer), ec);
    received.append(buffer.data(), got);
    if (ec) return true;
  }
}

}  // namespace

PacedExchange send_paced(std::uint16_t port, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds gap, std::chrono::milliseconds patience) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const Clock::time_point given_up = Clock::now() + patience;
  PacedExchange exchange;
  for (std::size_t i = 0; i < pieces.size() && !exchange.closed && Clock::now() < given_up; ++i) {
    boost::system::error_code ignored;  // a server that closed shows in the reads
    boost::asio::write(socket, boost::asio::buffer(pieces[i]), ignored);
    const bool last = i + 1 == pieces.size();
    exchange.closed = read_until(socket, last ? given_up : std::min(given_up, Clock::now() + gap),
                                 exchange.received);
  }
  return exchange;
}

}  // namespace tesmari::test_support
