#include "net/http_client_async.hpp"

namespace tesmari::net {

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send_async(
    util::async::BlockingPool& pool, HttpClient client, HttpRequest request) {
  co_return co_await pool.run([&] { return client.send(request); });
}

}  // namespace tesmari::net
