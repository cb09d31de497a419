#include "net/http_origin.hpp"

#include <gtest/gtest.h>

namespace tesmari::net {
namespace {

TEST(HttpOrigin, ReadsSchemeHostAndPort) {
  const std::pair<std::string_view, std::optional<HttpOrigin>> cases[] = {
      {"https://docs.vllm.ai/projects/x.html", HttpOrigin{"https", "docs.vllm.ai", 443}},
      {"HTTP://Docs.Example:8080", HttpOrigin{"http", "docs.example", 8080}},
      {"http://127.0.0.1:80/a?b#c", HttpOrigin{"http", "127.0.0.1", 80}},
      {"http://user:pw@host/", HttpOrigin{"http", "host", 80}},
      {"http://[::1]:9/", HttpOrigin{"http", "[::1]", 9}},
      {"ftp://host/x", std::nullopt},
      {"/docs/models/x", std::nullopt},
      {"docs.vllm.ai", std::nullopt},
      {"https://", std::nullopt},
      {"http://host:99999/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, origin] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(http_origin(url), origin);
  }
}

TEST(HttpOrigin, WritesThePortOnlyWhenItIsNotTheDefault) {
  EXPECT_EQ((HttpOrigin{"https", "unsloth.ai", 443}).text(), "https://unsloth.ai");
  EXPECT_EQ((HttpOrigin{"http", "unsloth.ai", 443}).text(), "http://unsloth.ai:443");
  EXPECT_EQ((HttpOrigin{"http", "127.0.0.1", 8080}).text(), "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace tesmari::net
