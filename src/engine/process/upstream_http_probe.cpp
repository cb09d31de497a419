#include "engine/process/upstream_http_probe.hpp"

#include "net/upstream_client.hpp"

namespace tesmari::engine::process {

boost::asio::awaitable<std::optional<HttpProbe::Answer>> UpstreamHttpProbe::get(
    Target target, std::optional<std::string> authorization, std::chrono::milliseconds timeout) {
  net::UpstreamRequest request;
  request.host = std::move(target.host);
  request.port = target.port;
  request.target = std::move(target.path);
  if (authorization) request.headers.push_back(net::HttpHeader{"authorization", *authorization});
  auto response = co_await net::fetch_upstream(std::move(request), timeout, kMaxBodyBytes);
  if (!response) co_return std::nullopt;
  co_return Answer{response->status, std::move(response->body)};
}

}  // namespace tesmari::engine::process
