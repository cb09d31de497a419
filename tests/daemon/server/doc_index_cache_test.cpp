#include "daemon/server/doc_index_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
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

TEST(DocIndexCache, AFailedFetchIsNotRepeatedWithinTheRetryInterval) {
  ScriptedHttpServer vllm(test_support::serve_pages(std::make_shared<Pages>()));
  DocIndexCache cache(sites_at(vllm));
  EXPECT_TRUE(get(cache)->empty());
  EXPECT_TRUE(get(cache)->empty());
  EXPECT_EQ(vllm.requests().size(), 1u);
}

// A daemon started while the network was down gets its links once it is back: a site
// that could not be read is fetched again once the retry interval has passed, and a site
// read whole is kept.
TEST(DocIndexCache, FetchesAMissingSiteAgainAfterTheRetryInterval) {
  const auto pages = std::make_shared<Pages>();
  ScriptedHttpServer docs(test_support::serve_pages(pages));
  const auto origin = *net::http_origin(docs.url("/"));
  const std::string vllm_page = docs.url("/projects/recipes/en/latest/Qwen/Qwen3.html");
  const std::string unsloth_page = docs.url("/docs/models/qwen3");
  const auto fetches = [&] { return docs.requests().size(); };
  DocIndexCache cache(hf::doc_links::DocSites{origin, origin, 5s}, 0s);

  // Nothing can be read: nothing to show, and the next request tries again.
  EXPECT_TRUE(get(cache)->empty());
  EXPECT_EQ(fetches(), 3u);
  (*pages)[kSitemap] = "<loc>" + vllm_page + "</loc>";
  (*pages)["/docs/models"] = R"(<a href="/docs/models/qwen3">Qwen3</a>)";
  EXPECT_EQ(*get(cache), (DocIndex{{vllm_page, {"qwen3"}}, {unsloth_page, {"qwen3"}}}));
  EXPECT_EQ(fetches(), 6u);

  // One Unsloth page is still missing, so the sites are read again; the vLLM site that
  // fails now keeps the entries it gave when it was read whole.
  pages->erase(kSitemap);
  (*pages)["/docs/models/tutorials"] = "";
  const IndexPtr complete = get(cache);
  EXPECT_EQ(*complete, (DocIndex{{vllm_page, {"qwen3"}}, {unsloth_page, {"qwen3"}}}));
  EXPECT_EQ(fetches(), 9u);

  // Every site read whole: the index is kept, whatever the sites answer later.
  pages->clear();
  EXPECT_EQ(get(cache), complete);
  EXPECT_EQ(fetches(), 9u);
}

// A list request never waits for a retry that another one is making.
TEST(DocIndexCache, AnswersWithThePresentIndexWhileAnotherRequestFetchesAgain) {
  const auto pages = std::make_shared<Pages>();
  ScriptedHttpServer vllm(test_support::serve_pages(pages, 300ms));
  DocIndexCache cache(sites_at(vllm), 1s);
  const IndexPtr first = get(cache);
  const std::string page = vllm.url("/projects/recipes/en/latest/Qwen/Qwen3.html");
  (*pages)[kSitemap] = "<loc>" + page + "</loc>";
  std::this_thread::sleep_for(1500ms);

  const auto both = test_support::run_async([&](asio::io_context&) {
    using namespace asio::experimental::awaitable_operators;
    return cache.get() && cache.get();
  });
  EXPECT_EQ(*std::get<0>(both), (DocIndex{{page, {"qwen3"}}}));
  EXPECT_EQ(std::get<1>(both), first);
  EXPECT_EQ(vllm.requests().size(), 2u);
}

}  // namespace
}  // namespace tesmari::daemon::server
