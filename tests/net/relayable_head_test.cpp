#include "net/relayable_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tesmari::net {
namespace {

TEST(RelayableHead, RefusesWhatHttpForbidsAndPassesWhatItAllows) {
  struct Case {
    unsigned status;
    std::vector<HttpHeader> headers;
    std::optional<std::string> fault;  // none: passed on
  };
  const std::vector<Case> cases = {
      {101,
       {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}},
       "101 Switching Protocols to a request that asked for no upgrade"},
      {600, {{"Content-Length", "2"}}, "status 600 lies outside 100 to 599"},
      {999, {}, "status 999 lies outside 100 to 599"},
      {0, {}, "status 0 lies outside 100 to 599"},
      {99, {}, "status 99 lies outside 100 to 599"},
      {599, {{"Content-Length", "2"}}, std::nullopt},
      {200, {{"Transfer-Encoding", "chunked"}}, std::nullopt},
      {500, {{"Content-Length", "4"}}, std::nullopt},
      // A 204 may declare no length, which many servers do with 0, but frame no body.
      {204, {}, std::nullopt},
      {204, {{"content-length", "0"}}, std::nullopt},
      {204, {{"Content-Length", "00"}}, std::nullopt},
      {204, {{"Content-Length", "0, 0"}}, std::nullopt},
      {204, {{"X-A", "1"}, {"CONTENT-LENGTH", "5"}}, "204 No Content with Content-Length: 5"},
      {204, {{"Content-Length", "10"}}, "204 No Content with Content-Length: 10"},
      {204, {{"transfer-encoding", "chunked"}}, "204 No Content with Transfer-Encoding: chunked"},
      {204, {{"Transfer-Encoding", "gzip"}}, "204 No Content with Transfer-Encoding: gzip"},
      // A 304 may carry the framing of the representation a plain GET would get.
      {304, {{"Content-Length", "1234"}}, std::nullopt},
      {304, {{"Transfer-Encoding", "chunked"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const HttpResponseHead head{.status = c.status, .reason = "", .headers = c.headers};
    std::string label = std::to_string(c.status);
    for (const auto& header : c.headers) label += ", " + header.name + ": " + header.value;
    EXPECT_EQ(why_not_relayable(head), c.fault) << label;
  }
}

}  // namespace
}  // namespace tesmari::net
