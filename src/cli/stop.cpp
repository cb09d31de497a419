#include "cli/stop.hpp"

#include <fmt/format.h>

#include "cli/daemon_client.hpp"

namespace tesmari::cli::stop {

boost::asio::awaitable<int> stop(Console& console) {
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = client.url("/api/unload");
  const auto answer = co_await client.send(std::move(request));
  if (!answer) {
    report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
    co_return 1;
  }
  if (answer->success()) {
    console.write_out("Model stopped.\n");
  } else {
    console.write_out(fmt::format("Stop response: {}\n", answer->body));
  }
  co_return 0;
}

}  // namespace tesmari::cli::stop
