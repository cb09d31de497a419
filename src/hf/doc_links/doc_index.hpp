#pragma once
// The two documentation indexes, built afresh from what the sites publish for browsers:
// the vLLM site's sitemap and two Unsloth overview pages. Nothing is cached between
// calls, and nothing here fails: a page that cannot be fetched contributes no entries,
// and the index it belongs to is marked incomplete.
//
// Every request runs on `pool` (libcurl blocks), limited by the sites' fetch timeout and
// to kMaxPageBytes of body. `pool` and `sites` must outlive the call; await it at once.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hf/doc_links/doc_links.hpp"
#include "hf/doc_links/doc_sites.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::hf::doc_links {

// The largest documentation page that is read; a larger one counts as not fetched.
inline constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;

// The body of a 2xx answer to a GET of `url` as UTF-8 text (ill-formed bytes replaced);
// nothing after any failure, time-out or other status.
boost::asio::awaitable<std::optional<std::string>> fetch_text(util::async::BlockingPool& pool,
                                                              std::string url,
                                                              std::chrono::milliseconds timeout);

// One site's entries, and whether every page they come from was fetched.
struct SiteIndex {
  DocIndex entries;
  bool complete = true;
};

// The pages of the vLLM recipes sitemap ("/projects/recipes/en/latest/sitemap.xml"),
// without index, search and general-index pages, pages with an empty key and addresses
// that are not on the vLLM site.
boost::asio::awaitable<SiteIndex> vllm_recipe_index(util::async::BlockingPool& pool,
                                                    const DocSites& sites);

// The model pages linked from "/docs/models" and then "/docs/models/tutorials" of the
// Unsloth site, fetched one after the other.
boost::asio::awaitable<SiteIndex> unsloth_doc_index(util::async::BlockingPool& pool,
                                                    const DocSites& sites);

struct DocIndexes {
  DocIndex vllm;
  DocIndex unsloth;
  // False when a page of that site could not be fetched: its entries are missing.
  bool vllm_complete = true;
  bool unsloth_complete = true;
};

// Both indexes, built concurrently.
boost::asio::awaitable<DocIndexes> load_doc_indexes(util::async::BlockingPool& pool,
                                                    const DocSites& sites);

}  // namespace tesmari::hf::doc_links
