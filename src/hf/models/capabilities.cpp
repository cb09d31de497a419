/*
 * Derives capability flags from a model's hub tags, its pipeline tag and substrings of its id. The
 * flags are set independently, so "Qwen/Qwen3-Coder-30B" counts as both reasoning and code by its
 * name alone.
 */
#include "hf/models/capabilities.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "util/contains_any.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::hf::models {
namespace {

// A tag must equal a wanted word in full; "vision-model" does not match "vision".
bool has_tag(const HfModelInfo& info, std::initializer_list<std::string_view> wanted) {
  return std::ranges::any_of(info.tags, [&](const std::string& tag) {
    return std::ranges::find(wanted, tag) != wanted.end();
  });
}

}  // namespace

CapabilityTags capability_tags(const HfModelInfo& info) {
  const std::string id = util::to_lower_full(info.id);
  CapabilityTags tags;
  // Any one sign is enough, so a model without tags is still recognised by an id such as
  // "qwen2.5-vl-7b".
  tags.vision = info.vision || info.pipeline_tag == "image-text-to-text" ||
                has_tag(info, {"image-text-to-text", "vision"}) ||
                util::contains_any(id, {"-vl", "vision"});
  // Gets the id as it stands, because is_reasoning_model lower-cases its argument itself.
  tags.reasoning = has_tag(info, {"thinking", "reasoning"}) || is_reasoning_model(info.id);
  tags.tool_calling = has_tag(info, {"function-calling", "tool-calling", "tool-use"});
  tags.code =
      has_tag(info, {"code"}) || util::contains_any(id, {"coder", "codestral", "starcoder"});
  return tags;
}

bool is_reasoning_model(std::string_view model) {
  return util::contains_any(util::to_lower_full(model), {"deepseek-r1", "qwq", "qwen3"});
}

}  // namespace tesmari::hf::models
