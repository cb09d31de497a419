#include "hf/doc_links/page_links.hpp"

#include <gtest/gtest.h>

namespace tesmari::hf::doc_links {
namespace {

using Texts = std::vector<std::string>;

TEST(PageLinks, ReadsSitemapLocsUpToTheFirstUnclosedOne) {
  EXPECT_EQ(sitemap_locs("<urlset><url><loc> https://a/x.html\n</loc></url><loc></loc>"
                         "<loc>https://a/y</loc><loc>https://a/z"),
            (Texts{"https://a/x.html", "", "https://a/y"}));
  EXPECT_EQ(sitemap_locs("no locations"), Texts{});
}

TEST(PageLinks, TakesOnlyModelPageLinks) {
  const std::string_view html =
      R"(<a href="/docs/models/qwen3">Q</a> <a href="/docs/models/">all</a>)"
      R"(<a href='/docs/models/single'> <a href="https://other/docs/models/x">)"
      R"(<a href="/docs/basics/x"><a href="/docs/models/gemma-3#run"><a href="/docs/models/open)";
  EXPECT_EQ(href_links(html), (Texts{"/docs/models/qwen3", "/docs/models/gemma-3#run"}));
}

}  // namespace
}  // namespace tesmari::hf::doc_links
