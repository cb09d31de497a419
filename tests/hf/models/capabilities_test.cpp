#include "hf/models/capabilities.hpp"

#include <gtest/gtest.h>

namespace tesmari::hf::models {
namespace {

HfModelInfo info_for(std::string id, std::vector<std::string> tags = {}) {
  HfModelInfo info;
  info.id = std::move(id);
  info.tags = std::move(tags);
  return info;
}

TEST(CapabilityTags, ReadsTagsAndTheId) {
  const std::pair<HfModelInfo, CapabilityTags> cases[] = {
      {info_for("Qwen/Qwen2.5-VL-7B-Instruct"), {.vision = true}},
      {info_for("bigcode/starcoder2"), {.code = true}},
      {info_for("Qwen/QwQ-32B"), {.reasoning = true}},
      {info_for("Qwen/Qwen3-Coder-30B"), {.reasoning = true, .code = true}},
      {info_for("org/m", {"Vision", "Thinking", "Code"}), {}},
      {info_for("org/m", {"vision", "thinking", "tool-use", "code"}),
       {.vision = true, .reasoning = true, .tool_calling = true, .code = true}},
      {info_for("org/m", {"image-text-to-text", "reasoning", "function-calling"}),
       {.vision = true, .reasoning = true, .tool_calling = true}},
      {info_for("org/m", {"tool-calling"}), {.tool_calling = true}},
      {info_for("mistralai/Codestral-22B"), {.code = true}},
  };
  for (const auto& [info, tags] : cases) {
    EXPECT_EQ(capability_tags(info), tags) << info.id;
  }
  HfModelInfo piped = info_for("org/m");
  piped.pipeline_tag = "image-text-to-text";
  EXPECT_TRUE(capability_tags(piped).vision);
  HfModelInfo declared = info_for("org/m");
  declared.vision = true;
  EXPECT_TRUE(capability_tags(declared).vision);
}

TEST(IsReasoningModel, MatchesKnownFamiliesInAnyCase) {
  for (const char* model : {"deepseek-ai/DeepSeek-R1", "Qwen/QwQ-32B", "QWEN3:8b", "x-qwen3"}) {
    EXPECT_TRUE(is_reasoning_model(model)) << model;
  }
  for (const char* model : {"deepseek-ai/DeepSeek-V3", "Qwen/Qwen2.5-7B", ""}) {
    EXPECT_FALSE(is_reasoning_model(model)) << model;
  }
}

}  // namespace
}  // namespace tesmari::hf::models
