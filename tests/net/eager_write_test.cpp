// Writes that go out at once or, for what the socket does not take, later: real loopback
// sockets, a reader on a thread of its own.
#include "net/eager_write.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct SocketPair {
  asio::io_context io;
  tcp::socket writer{io};
  tcp::socket reader{io};
  SocketPair() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    writer.connect(acceptor.local_endpoint());
    acceptor.accept(reader);
  }
  // Runs eager_write to its end on the test thread.
  boost::system::error_code write(std::span<const asio::const_buffer> pieces) {
    boost::system::error_code result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await eager_write(writer, pieces); },
        [](std::exception_ptr failure) {
          if (failure) std::rethrow_exception(failure);
        });
    io.run();
    io.restart();
    return result;
  }
};

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Pieces far larger than the send buffer: the first send takes only part of them, and the
// rest must resume at the right byte of the right piece.
TEST(EagerWrite, SendsEveryPieceInOrderWhenTheSocketTakesOnlyPart) {
  SocketPair sockets;
  const std::array<std::string, 4> pieces{random_bytes(3, 1), random_bytes(5 << 20, 2),
                                          random_bytes(1, 3), random_bytes(7 << 20, 4)};
  std::string expected;
  std::array<asio::const_buffer, 4> buffers;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    expected += pieces[i];
    buffers[i] = asio::buffer(pieces[i]);
  }
  std::string received(expected.size(), '\0');
  std::thread reader([&] { asio::read(sockets.reader, asio::buffer(received)); });
  const auto ec = sockets.write(buffers);
  reader.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(received == expected);
}

// A peer that has gone makes the write fail with an error value (no signal, no exception).
TEST(EagerWrite, ReportsAGonePeerAsAnError) {
  SocketPair sockets;
  sockets.reader.set_option(asio::socket_base::linger(true, 0));  // close with a reset
  sockets.reader.close();
  const std::string bytes(1 << 16, 'x');
  boost::system::error_code ec;
  for (int i = 0; i < 100 && !ec; ++i) ec = sockets.write(std::array{asio::buffer(bytes)});
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace tesmari::net
