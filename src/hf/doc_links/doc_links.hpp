#pragma once
// Pairing a model with its pages in the documentation indexes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hf/doc_links/doc_sites.hpp"

namespace tesmari::hf::doc_links {

// One documentation page.
struct DocIndexEntry {
  std::string url;                  // absolute
  std::vector<std::string> tokens;  // its page_key; never empty
  friend bool operator==(const DocIndexEntry&, const DocIndexEntry&) = default;
};

// The pages of one or both sites in the order they were found; duplicates stay in.
using DocIndex = std::vector<DocIndexEntry>;

struct DocLinks {
  std::optional<std::string> vllm_doc_url;
  std::optional<std::string> unsloth_doc_url;
  friend bool operator==(const DocLinks&, const DocLinks&) = default;
};

// The best page of each site for `model`. An entry is considered only when it holds the
// model's first token; its score is the share of the model's tokens that it holds, and
// it must reach 0.5. The highest score wins per site, the earliest entry among equal
// ones. An entry's site is the site whose origin its URL has; entries of other sites
// are ignored.
DocLinks find_doc_links(std::string_view model, std::span<const DocIndexEntry> entries,
                        const DocSites& sites);

}  // namespace tesmari::hf::doc_links
