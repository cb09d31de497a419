#include "engine/process/api_key.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::process {
namespace {

std::optional<std::string> scraped(std::initializer_list<std::string_view> lines) {
  ApiKeySlot slot;
  for (std::string_view line : lines) scrape_api_key(slot, line);
  return slot.get();
}

TEST(ScrapeApiKey, TakesTheFirstKeyWordAfterTheMarker) {
  EXPECT_EQ(scraped({"API Key: sk-unsloth-abc123"}), "sk-unsloth-abc123");
  EXPECT_EQ(scraped({"INFO  API Key:\tshort sk-unsloth-first sk-unsloth-second"}),
            "sk-unsloth-first");
  EXPECT_EQ(scraped({"API Key: sk-unsloth-"}), "sk-unsloth-");
  EXPECT_EQ(scraped({"sk-unsloth-before API Key: none here"}), std::nullopt);
  EXPECT_EQ(scraped({"no marker sk-unsloth-abc"}), std::nullopt);
  EXPECT_EQ(scraped({"API Key: sk-unsloth-old", "API Key: nothing", "API Key: sk-unsloth-new"}),
            "sk-unsloth-new");
}

TEST(MaskApiKeys, KeepsThePrefixAndFourCharacters) {
  EXPECT_EQ(mask_api_keys("API Key: sk-unsloth-abcdef123456 ready"),
            "API Key: sk-unsloth-abcd… ready");
  EXPECT_EQ(mask_api_keys("url?key=sk-unsloth-ab and sk-unsloth-zyxwvu"),
            "url?key=sk-unsloth-ab… and sk-unsloth-zyxw…");
  EXPECT_EQ(mask_api_keys("nothing secret"), "nothing secret");
}

}  // namespace
}  // namespace tesmari::engine::process
