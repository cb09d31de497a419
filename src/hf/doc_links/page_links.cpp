/*
 * Pulls addresses out of sitemap and HTML text with one shared scanner that hands each delimited
 * piece to a callback. The pieces are views into the input, and the callbacks copy those they
 * keep, so the returned lists do not depend on the page text.
 */
#include "hf/doc_links/page_links.hpp"

#include "util/utf8.hpp"

namespace tesmari::hf::doc_links {
namespace {

// Calls `take` with the text between each `open` and the next `close` after it.
template <typename Take>
void scan_between(std::string_view text, std::string_view open, std::string_view close, Take take) {
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    const std::size_t start = at + open.size();
    const std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) return;
    take(text.substr(start, end - start));
    // The search resumes behind the closing mark, so a closing quote is not taken for part of the
    // next match.
    at = end + close.size();
  }
}

}  // namespace

std::vector<std::string> sitemap_locs(std::string_view sitemap) {
  std::vector<std::string> urls;
  scan_between(sitemap, "<loc>", "</loc>",
               [&](std::string_view loc) { urls.emplace_back(util::trim_white_space(loc)); });
  return urls;
}

std::vector<std::string> href_links(std::string_view html) {
  constexpr std::string_view kModelPages = "/docs/models/";
  std::vector<std::string> links;
  scan_between(html, "href=\"", "\"", [&](std::string_view link) {
    // The size test leaves out a link to "/docs/models/" itself, which names no model page.
    if (link.size() > kModelPages.size() && link.starts_with(kModelPages)) links.emplace_back(link);
  });
  return links;
}

}  // namespace tesmari::hf::doc_links
