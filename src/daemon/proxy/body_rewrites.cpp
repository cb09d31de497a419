#include "daemon/proxy/body_rewrites.hpp"

#include "daemon/proxy/mlx_vlm_limits.hpp"
#include "daemon/proxy/thinking_kwargs.hpp"
#include "daemon/proxy/video_urls.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Runs `step` on the body's document, when it has one, and notes a change.
template <typename Step>
void apply(RequestBody& body, Step step) {
  nlohmann::json* document = body.document();
  if (document != nullptr && step(*document)) body.mark_changed();
}

}  // namespace

void rewrite_body(RequestBody& body, const engine::recipe::Recipe* requested,
                  const ProxyTarget& target) {
  if (body.empty()) return;
  if (requested) {
    apply(body, [&](nlohmann::json& document) {
      return apply_thinking_kwargs(document, *requested, target.recipe);
    });
  }
  if (body.mentions("video_url")) {
    apply(body, [](nlohmann::json& document) { return rewrite_video_urls(document); });
  }
  if (target.backend == engine::recipe::BackendKind::MlxVlm) {
    apply(body,
          [&](nlohmann::json& document) { return fill_max_tokens(document, target.context); });
    if (body.mentions("reasoning_effort")) {
      apply(body, [](nlohmann::json& document) { return map_reasoning_effort(document); });
    }
  }
}

std::string rewrite_body(std::string body, const std::optional<engine::recipe::Recipe>& requested,
                         const ProxyTarget& target) {
  RequestBody rewritten(std::move(body));
  rewrite_body(rewritten, requested ? &*requested : nullptr, target);
  return rewritten.take_text();
}

}  // namespace tesmari::daemon::proxy
