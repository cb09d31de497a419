#include "hf/doc_links/doc_links.hpp"

#include <gtest/gtest.h>

namespace tesmari::hf::doc_links {
namespace {

const DocSites kSites{{"https", "docs.vllm.ai", 443}, {"http", "127.0.0.1", 8080}};

DocIndexEntry vllm_page(std::string page, std::vector<std::string> tokens) {
  return {"https://docs.vllm.ai/projects/recipes/en/latest/" + page, std::move(tokens)};
}

DocIndexEntry unsloth_page(std::string page, std::vector<std::string> tokens) {
  return {"http://127.0.0.1:8080/docs/models/" + page, std::move(tokens)};
}

TEST(FindDocLinks, PairsAModelWithThePageOfEachSite) {
  const DocIndex entries = {
      vllm_page("Qwen/Qwen2.5-VL.html", {"qwen2.5", "vl"}),
      unsloth_page("qwen2.5-vl", {"qwen2.5", "vl"}),
  };
  EXPECT_EQ(find_doc_links("Qwen/Qwen2.5-VL-7B-Instruct", entries, kSites),
            (DocLinks{entries[0].url, entries[1].url}));
  EXPECT_EQ(find_doc_links("Qwen/", entries, kSites), DocLinks{});
  EXPECT_EQ(find_doc_links("Other/Model", entries, kSites), DocLinks{});
}

TEST(FindDocLinks, NeedsTheFirstTokenAndHalfOfAllTokens) {
  const DocIndex entries = {vllm_page("ab", {"a", "b"})};
  const std::pair<std::string_view, bool> cases[] = {
      {"a-b-c-d", true},     // 0.5
      {"a-b-c-d-e", false},  // 0.4
      {"b-a-c-d", true},     // the first token is b, which the page has
      {"c-a-b", false},      // the page lacks the first token
      {"a-a-x-y", true},     // a repeated token counts each time
  };
  for (const auto& [model, matches] : cases) {
    SCOPED_TRACE(model);
    EXPECT_EQ(find_doc_links(model, entries, kSites).vllm_doc_url.has_value(), matches);
  }
}

TEST(FindDocLinks, PrefersTheHighestScoreThenTheEarliestEntry) {
  const DocIndex entries = {
      vllm_page("first", {"a", "b"}),
      vllm_page("second", {"a", "b"}),
      vllm_page("best", {"a", "b", "c"}),
      vllm_page("later-tie", {"c", "b", "a"}),
  };
  EXPECT_EQ(find_doc_links("a-b-c", entries, kSites).vllm_doc_url, entries[2].url);
  EXPECT_EQ(find_doc_links("a-b", entries, kSites).vllm_doc_url, entries[0].url);
}

TEST(FindDocLinks, IgnoresPagesOfOtherSites) {
  const DocIndex entries = {
      {"https://evil.example/projects/recipes/a.html", {"a"}},
      {"http://127.0.0.1:9090/docs/models/a", {"a"}},
      {"https://docs.vllm.ai.evil.example/a.html", {"a"}},
      unsloth_page("a", {"a"}),
  };
  EXPECT_EQ(find_doc_links("org/a", entries, kSites), (DocLinks{std::nullopt, entries[3].url}));
}

}  // namespace
}  // namespace tesmari::hf::doc_links
