#include "daemon/server/backend_port.hpp"

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/model_record_fixtures.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

class BackendPortTest : public test_support::ChildReapingTest {
 protected:
  // Holds a listener on 127.0.0.1 at the first of this test's own ports; nothing else
  // takes the ones above it.
  BackendPortTest()
      : holder(context,
               tcp::endpoint(asio::ip::make_address("127.0.0.1"), test_support::closed_port())) {
    held = holder.local_endpoint().port();
    state.config.backend_host = "127.0.0.1";
  }

  tcp::acceptor holder;
  std::uint16_t held = 0;
  DaemonState state;
};

TEST_F(BackendPortTest, PassesOverPortsOfModelsAndPortsHeldByOtherPrograms) {
  state.config.backend_port_base = held;
  state.loaded.emplace("/recipes/a.toml", test_support::loaded_model(context.get_executor(), "a",
                                                                     held + 1, 0s, std::nullopt));
  auto loading = test_support::loading_model("b", std::nullopt, 0s);
  loading.port = held + 2;
  state.loading.emplace("/recipes/b.toml", loading);
  auto stopping = test_support::unloading_model("c", std::nullopt, 0s);
  stopping.port = held + 3;
  state.unloading.emplace("/recipes/c.toml", stopping);

  EXPECT_EQ(choose_backend_port(state), held + 3);
}

TEST_F(BackendPortTest, FailsWhenTheLastPortIsTaken) {
  state.config.backend_port_base = 65535;
  auto loading = test_support::loading_model("b", std::nullopt, 0s);
  loading.port = 65535;
  state.loading.emplace("/recipes/b.toml", loading);
  EXPECT_EQ(choose_backend_port(state), std::unexpected(std::string(kNoFreeBackendPort)));

  state.loading.clear();
  state.config.backend_host = "no-such-host.invalid";
  EXPECT_EQ(choose_backend_port(state), std::unexpected(std::string(kNoFreeBackendPort)));
}

}  // namespace
}  // namespace tesmari::daemon::server
