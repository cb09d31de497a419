#include "hf/doc_links/name_tokens.hpp"

#include <gtest/gtest.h>

namespace tesmari::hf::doc_links {
namespace {

using Tokens = std::vector<std::string>;

TEST(NameTokens, StripsEachSuffixOnceInListOrder) {
  EXPECT_EQ(strip_suffixes("x-instruct-awq", kModelNameSuffixes), "x");
  EXPECT_EQ(strip_suffixes("x-awq-instruct", kModelNameSuffixes), "x-awq");
  EXPECT_EQ(strip_suffixes("x-awq-awq", kModelNameSuffixes), "x-awq");
  EXPECT_EQ(strip_suffixes("x-bnb", kModelNameSuffixes), "x");
  EXPECT_EQ(strip_suffixes("x-bnb", kPageNameSuffixes), "x-bnb");
}

TEST(NameTokens, TrimsANumericSizeAfterTheLastDash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"qwen2.5-7b", "qwen2.5"},
      {"llama-3.1-8b", "llama-3.1"},
      {"m-0.5b", "m"},
      {"m-1e3b", "m"},
      {"m-+7b", "m"},
      {"m-INFb", "m"},
      {"m-nanb", "m"},
      {"phi-3-mini", "phi-3-mini"},
      {"model-b", "model-b"},
      {"m-7B", "m-7B"},
      {"m-x7b", "m-x7b"},
      {"m--7b", "m-"},
      {"m-+.b", "m-+.b"},
      {"m-nan(1)b", "m-nan(1)b"},
      {"m-0x1b", "m-0x1b"},
      {"7b", "7b"},
      {"m-.b", "m-.b"},
      {"m-1e999b", "m"},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_size_suffix(text), trimmed);
  }
}

TEST(NameTokens, ReducesPageUrlsToTokens) {
  const std::pair<std::string_view, Tokens> cases[] = {
      {"https://docs.vllm.ai/projects/recipes/en/latest/Qwen/Qwen2.5-VL.html", {"qwen2.5", "vl"}},
      {"https://unsloth.ai/docs/models/how-to-run-deepseek-r1", {"deepseek", "r1"}},
      {"https://x/a/Llama-3.1-8B-Instruct.html.html", {"llama", "3.1"}},
      {"https://x/a/Model-BNB.HTML", {"model", "bnb.html"}},
      {"https://x/a/how-to-run-", {}},
      {"https://x/a/", {}},
      {"https://x/a/--a--b-", {"a", "b"}},
      {"https://x/ÉCOLE-Gemma", {"école", "gemma"}},
  };
  for (const auto& [url, tokens] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(page_key(url), tokens);
  }
}

TEST(NameTokens, ReducesModelNamesToTokens) {
  const std::pair<std::string_view, Tokens> cases[] = {
      {"Qwen/Qwen2.5-VL-7B-Instruct", {"qwen2.5", "vl"}},
      {"unsloth/Llama-3.3-70B-Instruct-bnb-4bit", {"llama", "3.3"}},
      {"org/gemma-3-27b-it-GGUF", {"gemma", "3"}},
      {"how-to-run-x", {"how", "to", "run", "x"}},
      {"org/", {}},
  };
  for (const auto& [model, tokens] : cases) {
    SCOPED_TRACE(model);
    EXPECT_EQ(normalise_model_name(model), tokens);
  }
}

}  // namespace
}  // namespace tesmari::hf::doc_links
