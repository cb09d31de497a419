#pragma once
// Capability flags derived from a model's hub facts and its name.

#include <string_view>

#include "hf/models/model_info.hpp"

namespace tesmari::hf::models {

struct CapabilityTags {
  bool vision = false;
  bool reasoning = false;
  bool tool_calling = false;
  bool code = false;
  friend bool operator==(const CapabilityTags&, const CapabilityTags&) = default;
};

// Tags compare exactly (case-sensitive); the id is lower-cased first.
// vision: `vision`, the pipeline tag or a tag "image-text-to-text", a tag "vision", or an
//   id containing "-vl" or "vision";
// reasoning: a tag "thinking" or "reasoning", else is_reasoning_model of the id;
// tool calling: a tag "function-calling", "tool-calling" or "tool-use";
// code: a tag "code", or an id containing "coder", "codestral" or "starcoder".
CapabilityTags capability_tags(const HfModelInfo& info);

// Whether the lower-cased model name contains "deepseek-r1", "qwq" or "qwen3".
bool is_reasoning_model(std::string_view model);

}  // namespace tesmari::hf::models
