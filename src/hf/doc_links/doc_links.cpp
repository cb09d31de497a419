/*
 * Goes through the index once, scores entries by how many of the model's name tokens they hold,
 * and keeps a running best for each site. The origin of an entry's URL decides which candidate it
 * is offered to. Candidates only point into the caller's entries, and the winning URLs are copied
 * out at the end.
 */
#include "hf/doc_links/doc_links.hpp"

#include <algorithm>

#include "hf/doc_links/name_tokens.hpp"

namespace tesmari::hf::doc_links {
namespace {

struct Candidate {
  const DocIndexEntry* entry = nullptr;
  double score = 0;

  void offer(const DocIndexEntry& other, double other_score) {
    // The strict comparison keeps the earlier entry when scores are equal.
    if (entry == nullptr || other_score > score) {
      entry = &other;
      score = other_score;
    }
  }
  std::optional<std::string> url() const {
    return entry == nullptr ? std::nullopt : std::optional(entry->url);
  }
};

}  // namespace

DocLinks find_doc_links(std::string_view model, std::span<const DocIndexEntry> entries,
                        const DocSites& sites) {
  const std::vector<std::string> wanted = normalise_model_name(model);
  // The code below needs at least one token, for front() and for the division.
  if (wanted.empty()) return {};
  Candidate vllm;
  Candidate unsloth;
  for (const DocIndexEntry& entry : entries) {
    const auto holds = [&](const std::string& token) {
      return std::ranges::find(entry.tokens, token) != entry.tokens.end();
    };
    if (!holds(wanted.front())) continue;
    // For the tokens qwen2.5 and vl, a page holding only qwen2.5 scores 1/2 and passes; one of
    // three tokens does not. Extra tokens on the page cost nothing.
    const double score = static_cast<double>(std::ranges::count_if(wanted, holds)) /
                         static_cast<double>(wanted.size());
    if (score < 0.5) continue;
    const auto origin = net::http_origin(entry.url);
    if (origin == sites.vllm) {
      vllm.offer(entry, score);
    } else if (origin == sites.unsloth) {
      unsloth.offer(entry, score);
    }
  }
  return DocLinks{vllm.url(), unsloth.url()};
}

}  // namespace tesmari::hf::doc_links
