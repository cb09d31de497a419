/*
 * Fetches documentation pages over HTTP and turns the addresses found in them into index entries,
 * each a URL with its name tokens. Both site builders take the same path: fetch_text gets a page,
 * a text scan pulls out addresses, and page_key reduces each address to the tokens kept beside it.
 * A failed fetch only clears the index's complete flag, so the caller still gets whatever was
 * gathered. load_doc_indexes runs the two builders together; they share only the pool and the site
 * settings.
 */
#include "hf/doc_links/doc_index.hpp"

#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hf/doc_links/name_tokens.hpp"
#include "hf/doc_links/page_links.hpp"
#include "net/http_client_async.hpp"
#include "util/utf8.hpp"

namespace tesmari::hf::doc_links {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kVllmSitemapPath = "/projects/recipes/en/latest/sitemap.xml";
constexpr std::array<std::string_view, 2> kUnslothModelPages = {"/docs/models",
                                                                "/docs/models/tutorials"};

// "/genindex" and "/search" count anywhere in the URL, "/index.html" only at its end.
bool is_listing_page(std::string_view url) {
  return url.contains("/genindex") || url.ends_with("/index.html") || url.contains("/search");
}

}  // namespace

awaitable<std::optional<std::string>> fetch_text(util::async::BlockingPool& pool, std::string url,
                                                 std::chrono::milliseconds timeout) {
  net::HttpClient client(net::HttpClientOptions{timeout, kMaxPageBytes});
  net::HttpRequest request = net::HttpRequest::get(std::move(url));
  const auto response = co_await net::send_async(pool, client, request);
  if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
  co_return util::to_valid_utf8(response->body);
}

awaitable<SiteIndex> vllm_recipe_index(util::async::BlockingPool& pool, const DocSites& sites) {
  SiteIndex index;
  const std::string sitemap_url = sites.vllm.text() + std::string(kVllmSitemapPath);
  const auto sitemap = co_await fetch_text(pool, sitemap_url, sites.fetch_timeout);
  if (!sitemap) {
    index.complete = false;
    co_return index;
  }
  for (std::string& url : sitemap_locs(*sitemap)) {
    // An address that has no http origin compares unequal to the site's origin, so it is dropped
    // here too.
    if (is_listing_page(url) || net::http_origin(url) != sites.vllm) continue;
    auto tokens = page_key(url);
    // The key is computed before the URL is moved into the entry.
    if (!tokens.empty()) index.entries.push_back(DocIndexEntry{std::move(url), std::move(tokens)});
  }
  co_return index;
}

awaitable<SiteIndex> unsloth_doc_index(util::async::BlockingPool& pool, const DocSites& sites) {
  SiteIndex index;
  const std::string origin = sites.unsloth.text();
  for (std::string_view path : kUnslothModelPages) {
    const auto page = co_await fetch_text(pool, origin + std::string(path), sites.fetch_timeout);
    if (!page) {
      index.complete = false;
      // The other overview page is still read, so an incomplete index can hold entries.
      continue;
    }
    for (const std::string& link : href_links(*page)) {
      // href_links returns only links that begin with "/docs/models/", so putting the origin in
      // front makes them absolute.
      std::string url = origin + link;
      auto tokens = page_key(url);
      if (!tokens.empty())
        index.entries.push_back(DocIndexEntry{std::move(url), std::move(tokens)});
    }
  }
  co_return index;
}

awaitable<DocIndexes> load_doc_indexes(util::async::BlockingPool& pool, const DocSites& sites) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Waits for both builders and yields their results in operand order. A failed fetch is a flag in
  // one result and does not stop the other builder.
  auto [vllm, unsloth] =
      co_await (vllm_recipe_index(pool, sites) && unsloth_doc_index(pool, sites));
  co_return DocIndexes{std::move(vllm.entries), std::move(unsloth.entries), vllm.complete,
                       unsloth.complete};
}

}  // namespace tesmari::hf::doc_links
