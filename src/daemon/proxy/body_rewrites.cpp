/*
 * Applies the proxy's changes to a request body in a fixed order: thinking options from the
 * requested recipe, then video URLs, then token limits and reasoning effort for the MlxVlm
 * backend. The overloads all lead to the one that takes requested_reasons, whose steps share one
 * RequestBody. Apart from the in-place attempt, each step edits the members that apply fetches for
 * it and returns whether it changed them.
 */
#include "daemon/proxy/body_rewrites.hpp"

#include "daemon/proxy/mlx_vlm_limits.hpp"
#include "daemon/proxy/thinking_kwargs.hpp"
#include "daemon/proxy/video_urls.hpp"
#include "engine/recipe/reasoning.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Runs `step`, which reads and changes only the top-level members `keys`, on those
// members of the body, when it is a JSON object, and notes a change.
template <typename Step>
void apply(RequestBody& body, std::initializer_list<std::string_view> keys, Step step) {
  nlohmann::json* members = body.members(keys);
  if (members != nullptr && step(*members)) body.mark_changed();
}

}  // namespace

void rewrite_body(RequestBody& body, const engine::recipe::Recipe* requested,
                  const ProxyTarget& target) {
  // Without a recipe this is false, and the null pointer is not dereferenced.
  rewrite_body(body, requested, requested && engine::recipe::reasoning_mode(*requested), target);
}

void rewrite_body(RequestBody& body, const engine::recipe::Recipe* requested,
                  bool requested_reasons, const ProxyTarget& target) {
  if (body.empty()) return;
  // The in-place attempt comes first; when the body does not read in place or the attempt returns
  // false, the recipe is applied to the parsed members instead.
  if (requested &&
      !(body.reads_in_place() &&
        apply_thinking_kwargs_in_place(body, *requested, requested_reasons, target.running))) {
    apply(body, {"model", "chat_template_kwargs", "reasoning_effort"},
          [&](nlohmann::json& document) {
            return apply_thinking_kwargs(document, *requested, requested_reasons, target.running);
          });
  }
  if (body.mentions("video_url")) {
    apply(body, {"messages"},
          [](nlohmann::json& document) { return rewrite_video_urls(document); });
  }
  if (target.backend == engine::recipe::BackendKind::MlxVlm) {
    apply(body, {"max_tokens", "max_completion_tokens", "max_output_tokens"},
          [&](nlohmann::json& document) { return fill_max_tokens(document, target.context); });
    // Runs after the thinking step, which is also given reasoning_effort, so the mapping sees what
    // that step left.
    if (body.mentions("reasoning_effort")) {
      apply(body, {"reasoning_effort"},
            [](nlohmann::json& document) { return map_reasoning_effort(document); });
    }
  }
}

void rewrite_body(RequestBody& body, const std::optional<engine::recipe::Recipe>& requested,
                  const ProxyTarget& target) {
  rewrite_body(body, requested ? &*requested : nullptr, target);
}

std::string rewrite_body(std::string body, const std::optional<engine::recipe::Recipe>& requested,
                         const ProxyTarget& target) {
  RequestBody rewritten(std::move(body));
  rewrite_body(rewritten, requested, target);
  return rewritten.take_text();
}

}  // namespace tesmari::daemon::proxy
