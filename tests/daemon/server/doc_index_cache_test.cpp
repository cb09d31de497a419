#include "daemon/server/doc_index_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support/async_test.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using hf::doc_links::DocIndex;
using test_support::Pages;
using test_support::ScriptedHttpServer;
using namespace std::chrono_literals;

constexpr const char* kSitemap = "/projects/recipes/en/latest/sitemap.xml";

// Documentation sites with the vLLM site at `vllm` and no Unsloth site listening.
hf::doc_links::DocSites sites_at(const ScriptedHttpServer& vllm) {
  const std::string closed = fmt::format("http://127.0.0.1:{}", test_support::closed_port());
  return hf::doc_links::DocSites{*net::http_origin(vllm.url("/")), *net::http_origin(closed), 5s};
}

using IndexPtr = std::shared_ptr<const DocIndex>;

IndexPtr get(DocIndexCache& cache) {
  return test_support::run_async([&](asio::io_context&) { return cache.get(); });
}

TEST(DocIndexCache, ConcurrentAndLaterRequestsShareTheOneFetch) {
  const auto pages = std::make_shared<Pages>();
  ScriptedHttpServer vllm(test_support::serve_pages(pages, 200ms));
  const std::string page = vllm.url("/projects/recipes/en/latest/Qwen/Qwen3.html");
  (*pages)[kSitemap] = "<loc>" + page + "</loc>";
  DocIndexCache cache(sites_at(vllm));

  const auto both = test_support::run_async([&](asio::io_context&) {
    using namespace asio::experimental::awaitable_operators;
    return cache.get() && cache.get();
  });
  const IndexPtr first = std::get<0>(both);
  EXPECT_EQ(first, std::get<1>(both));
  EXPECT_EQ(*first, (DocIndex{{page, {"qwen3"}}}));
  EXPECT_EQ(get(cache), first);
  EXPECT_EQ(vllm.requests().size(), 1u);
}

TEST(DocIndexCache, KeepsAFailedFetchForTheLifeOfTheCache) {
  ScriptedHttpServer vllm(test_support::serve_pages(std::make_shared<Pages>()));
  DocIndexCache cache(sites_at(vllm));
  EXPECT_TRUE(get(cache)->empty());
  EXPECT_TRUE(get(cache)->empty());
  EXPECT_EQ(vllm.requests().size(), 1u);
}

}  // namespace
}  // namespace tesmari::daemon::server
