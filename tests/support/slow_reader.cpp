#include "support/slow_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <thread>

#include <boost/asio/write.hpp>

namespace tesmari::test_support {

namespace {

// Reads happen this often, each taking what the rate allows since the last.
constexpr std::chrono::milliseconds kReadEvery{50};

}  // namespace

SlowReader::SlowReader(std::uint16_t port, std::string_view request, int receive_buffer)
    : socket_(io_) {
  namespace asio = boost::asio;
  socket_.open(asio::ip::tcp::v4());
  // Before the connection: the window the client offers is set from it.
  socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  socket_.set_option(asio::ip::tcp::no_delay(true));
  asio::write(socket_, asio::buffer(request));
}

void SlowReader::read(std::chrono::milliseconds time, std::size_t bytes_per_second,
                      const std::function<bool(std::string_view)>& enough) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + time;
  std::size_t taken = 0;
  std::string buffer;
  while (!closed_ && !(enough && enough(received_)) && Clock::now() < end) {
    std::this_thread::sleep_for(kReadEvery);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = static_cast<std::size_t>(elapsed * static_cast<double>(bytes_per_second));
    while (taken < due && !closed_) {
      pollfd entry{socket_.native_handle(), POLLIN, 0};
      if (poll(&entry, 1, 0) <= 0) break;
      buffer.resize(std::min<std::size_t>(due - taken, 1 << 20));
      boost::system::error_code ec;
      const std::size_t got = socket_.read_some(boost::asio::buffer(buffer), ec);
      received_.append(buffer, 0, got);
      taken += got;
      closed_ = ec.failed();
    }
  }
}

}  // namespace tesmari::test_support
