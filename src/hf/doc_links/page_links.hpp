#pragma once
// The page addresses that the documentation indexes are built from: the loc elements of
// a sitemap and the model-page links of an HTML page. Plain text scans, no XML or HTML
// parser: only these two shapes are relied on.

#include <string>
#include <string_view>
#include <vector>

namespace tesmari::hf::doc_links {

// The text of every "<loc>...</loc>" in order, trimmed of white space. The scan ends at
// a "<loc>" without a closing "</loc>".
std::vector<std::string> sitemap_locs(std::string_view sitemap);

// Every double-quoted href value that starts with "/docs/models/" and has more after it,
// in page order. The scan ends at an opening quote without a closing one.
std::vector<std::string> href_links(std::string_view html);

}  // namespace tesmari::hf::doc_links
