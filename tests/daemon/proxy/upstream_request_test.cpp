#include "daemon/proxy/upstream_request.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

std::vector<net::HttpHeader> forwarded(const net::Headers& headers,
                                       std::optional<std::string> bearer = std::nullopt) {
  ProxyTarget target;
  target.host = "127.0.0.1";
  target.port = 8000;
  target.bearer = std::move(bearer);
  return build_upstream_request("POST", target, "/v1/x", headers, "{}").headers;
}

net::Headers headers_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  net::Headers headers;
  for (const auto& [name, value] : entries) headers.append(name, value);
  return headers;
}

TEST(UpstreamTarget, KeepsPathAndQuery) {
  EXPECT_EQ(upstream_target("/v1/chat/completions", std::nullopt), "/v1/chat/completions");
  EXPECT_EQ(upstream_target("/v1/chat/completions", "a=1&b"), "/v1/chat/completions?a=1&b");
  EXPECT_EQ(upstream_target("/v1/x", ""), "/v1/x?");
  EXPECT_EQ(upstream_target("", std::nullopt), "/");
}

TEST(BuildUpstreamRequest, CopiesTheRequestToTheBackEnd) {
  ProxyTarget target;
  target.host = "10.0.0.2";
  target.port = 8123;
  const auto request = build_upstream_request("PROPFIND", target, "/v1/x?q", {}, "body");
  EXPECT_EQ(request.method, "PROPFIND");
  EXPECT_EQ(request.host, "10.0.0.2");
  EXPECT_EQ(request.port, 8123);
  EXPECT_EQ(request.target, "/v1/x?q");
  EXPECT_EQ(request.body, "body");
}

TEST(BuildUpstreamRequest, DropsFramingHopByHopAndNonAsciiHeaders) {
  const auto headers = headers_of({{"Host", "daemon:1"},
                                   {"Content-Length", "2"},
                                   {"Connection", "keep-alive, X-Private"},
                                   {"x-private", "secret"},
                                   {"Keep-Alive", "timeout=5"},
                                   {"Proxy-Connection", "x"},
                                   {"Transfer-Encoding", "chunked"},
                                   {"TE", "trailers"},
                                   {"Trailer", "x"},
                                   {"Upgrade", "h2c"},
                                   {"Expect", "100-continue"},
                                   {"X-Accent", "caf\xc3\xa9"},
                                   {"X-Control", "a\x01"},
                                   {"Content-Type", "application/json"},
                                   {"X-Tab", "a\tb"},
                                   {"X-Repeat", "1"},
                                   {"X-Repeat", "2"},
                                   {"Authorization", "Bearer client"}});
  const std::vector<net::HttpHeader> expected = {{"Content-Type", "application/json"},
                                                 {"X-Tab", "a\tb"},
                                                 {"X-Repeat", "1"},
                                                 {"X-Repeat", "2"},
                                                 {"Authorization", "Bearer client"}};
  EXPECT_EQ(forwarded(headers), expected);
}

TEST(BuildUpstreamRequest, TheBackEndsBearerReplacesTheClientsAuthorization) {
  const auto headers = headers_of({{"AUTHORIZATION", "Bearer client"}, {"Accept", "*/*"}});
  const std::vector<net::HttpHeader> expected = {{"Accept", "*/*"},
                                                 {"authorization", "Bearer studio"}};
  EXPECT_EQ(forwarded(headers, "Bearer studio"), expected);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
