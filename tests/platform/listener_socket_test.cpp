#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "platform/platform.hpp"
#include "support/test_ports.hpp"

namespace tesmari::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Whether a listener prepared for `use` (none: left as the system makes it) can bind and
// listen at `endpoint`; it is closed again at once.
bool can_listen(asio::io_context& context, const tcp::endpoint& endpoint,
                std::optional<ListenerUse> use) {
  tcp::acceptor acceptor(context, tcp::v4());
  if (use && !prepare_listener_socket(static_cast<std::intptr_t>(acceptor.native_handle()), *use)) {
    return false;
  }
  boost::system::error_code error;
  acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  return !error;
}

// A restarted daemon, or a back-end port whose last back-end just ended, is bound again
// while the connections of the earlier listener linger; a port in use never is.
TEST(ListenerSocket, TakesAPortItsEarlierConnectionsLingerOnButNeverOneInUse) {
  asio::io_context context;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), test_support::closed_port());
  {
    tcp::acceptor earlier(context, tcp::v4());
    ASSERT_TRUE(prepare_listener_socket(static_cast<std::intptr_t>(earlier.native_handle()),
                                        ListenerUse::Serve));
    earlier.bind(endpoint);
    earlier.listen();
    tcp::socket client(context);
    client.connect(endpoint);
    tcp::socket served = earlier.accept();
    // The server side closes first, so its end of the connection lingers in TIME_WAIT.
    served.close();
    char byte = 0;
    boost::system::error_code eof;
    asio::read(client, asio::buffer(&byte, 1), eof);
    EXPECT_EQ(eof, asio::error::eof);
  }
  EXPECT_FALSE(can_listen(context, endpoint, std::nullopt)) << "the connection does not linger";
  EXPECT_TRUE(can_listen(context, endpoint, ListenerUse::Serve));
  EXPECT_TRUE(can_listen(context, endpoint, ListenerUse::Probe));

  tcp::acceptor holder(context, tcp::v4());
  prepare_listener_socket(static_cast<std::intptr_t>(holder.native_handle()), ListenerUse::Serve);
  holder.bind(endpoint);
  holder.listen();
  EXPECT_FALSE(can_listen(context, endpoint, ListenerUse::Serve));
  EXPECT_FALSE(can_listen(context, endpoint, ListenerUse::Probe));
  const tcp::endpoint any(asio::ip::address_v4::any(), endpoint.port());
  EXPECT_FALSE(can_listen(context, any, ListenerUse::Probe));
}

}  // namespace
}  // namespace tesmari::platform
