#include "hf/doc_links/doc_index.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "support/async_test.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::hf::doc_links {
namespace {

namespace asio = boost::asio;
using test_support::Pages;
using test_support::ScriptedConnection;
using test_support::ScriptedHttpServer;
using namespace std::chrono_literals;

net::HttpOrigin origin_of(std::string_view url) {
  return *net::http_origin(url);
}

DocIndexes load(const DocSites& sites) {
  util::async::BlockingPool pool(2);
  return test_support::run_async([&](asio::io_context&) { return load_doc_indexes(pool, sites); });
}

std::vector<std::string> urls(const DocIndex& index) {
  std::vector<std::string> out;
  for (const DocIndexEntry& entry : index) out.push_back(entry.url);
  return out;
}

TEST(DocIndex, BuildsBothIndexesFromWhatTheSitesPublish) {
  ScriptedHttpServer unsloth(test_support::serve_pages(std::make_shared<Pages>(Pages{
      {"/docs/models", R"(<a href="/docs/models/how-to-run-deepseek-r1">R1</a>
                          <a href="/docs/models/qwen3">Qwen3</a> <a href="/docs/models/">all</a>)"},
      {"/docs/models/tutorials", R"(<a href="/docs/models/qwen3">again</a>)"},
  })));
  // The sitemap names the vLLM site's own address, known once it listens.
  const auto vllm_pages = std::make_shared<Pages>();
  ScriptedHttpServer vllm(test_support::serve_pages(vllm_pages));
  const std::string base = vllm.url("/projects/recipes/en/latest");
  std::string sitemap;
  for (const std::string& loc : {base + "/Qwen/Qwen2.5-VL.html", base + "/genindex.html",
                                 base + "/Qwen/index.html", base + "/search.html", base + "/Qwen/",
                                 std::string("https://elsewhere.example/DeepSeek-R1.html"),
                                 unsloth.url("/Llama.html"), base + "/meta/Llama-3.1-8B.html"}) {
    sitemap += "<url><loc>" + loc + "</loc></url>\n";
  }
  (*vllm_pages)["/projects/recipes/en/latest/sitemap.xml"] = sitemap;

  const DocSites sites{origin_of(vllm.url("/")), origin_of(unsloth.url("/")), 5s};
  const DocIndexes indexes = load(sites);
  EXPECT_EQ(indexes.vllm, (DocIndex{{base + "/Qwen/Qwen2.5-VL.html", {"qwen2.5", "vl"}},
                                    {base + "/meta/Llama-3.1-8B.html", {"llama", "3.1"}}}));
  EXPECT_EQ(urls(indexes.unsloth),
            (std::vector<std::string>{unsloth.url("/docs/models/how-to-run-deepseek-r1"),
                                      unsloth.url("/docs/models/qwen3"),
                                      unsloth.url("/docs/models/qwen3")}));

  DocIndex all = indexes.vllm;
  all.insert(all.end(), indexes.unsloth.begin(), indexes.unsloth.end());
  EXPECT_EQ(find_doc_links("Qwen/Qwen2.5-VL-7B-Instruct", all, sites),
            (DocLinks{base + "/Qwen/Qwen2.5-VL.html", std::nullopt}));
  EXPECT_EQ(find_doc_links("deepseek-ai/DeepSeek-R1", all, sites),
            (DocLinks{std::nullopt, unsloth.url("/docs/models/how-to-run-deepseek-r1")}));
}

TEST(DocIndex, SitesThatFailGiveEmptyIndexes) {
  // The first Unsloth page answers with an error status, the second never answers; the
  // vLLM site refuses connections.
  ScriptedHttpServer unsloth([](ScriptedConnection& connection) -> asio::awaitable<void> {
    if (test_support::request_target(connection.request()) == "/docs/models") {
      co_await connection.send(
          "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 30\r\n\r\n"
          "<a href=\"/docs/models/qwen3\">");
    } else {
      co_await connection.pause(5s);
    }
  });
  const DocSites sites{origin_of(fmt::format("http://127.0.0.1:{}", test_support::closed_port())),
                       origin_of(unsloth.url("/")), 300ms};
  const DocIndexes indexes = load(sites);
  EXPECT_TRUE(indexes.vllm.empty());
  EXPECT_TRUE(indexes.unsloth.empty());
  EXPECT_EQ(unsloth.requests().size(), 2u);
}

TEST(FetchText, CapsThePageSize) {
  const std::string big(kMaxPageBytes + 1, 'x');
  ScriptedHttpServer server(test_support::serve_pages(std::make_shared<Pages>(
      Pages{{"/big", big}, {"/fits", big.substr(1)}, {"/bytes", "a\xFF"}})));
  util::async::BlockingPool pool(1);
  const auto fetch = [&](std::string target) {
    return test_support::run_async([&](asio::io_context&) {
      return fetch_text(pool, server.url(target), std::chrono::milliseconds(5000));
    });
  };
  EXPECT_EQ(fetch("/big"), std::nullopt);
  EXPECT_EQ(fetch("/fits")->size(), kMaxPageBytes);
  EXPECT_EQ(fetch("/bytes"), "a\xEF\xBF\xBD");
  EXPECT_EQ(fetch("/missing"), std::nullopt);
}

}  // namespace
}  // namespace tesmari::hf::doc_links
