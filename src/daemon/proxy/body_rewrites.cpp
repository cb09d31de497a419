#include "daemon/proxy/body_rewrites.hpp"

#include "daemon/proxy/mlx_vlm_limits.hpp"
#include "daemon/proxy/thinking_kwargs.hpp"
#include "daemon/proxy/video_urls.hpp"

namespace tesmari::daemon::proxy {
namespace {

void replace_if_changed(std::string& body, std::optional<std::string> rewritten) {
  if (rewritten) body = std::move(*rewritten);
}

}  // namespace

std::string rewrite_body(std::string body, const std::optional<engine::recipe::Recipe>& requested,
                         const ProxyTarget& target) {
  if (body.empty()) return body;
  if (requested) replace_if_changed(body, apply_thinking_kwargs(body, *requested, target.recipe));
  if (body.find("\"video_url\"") != std::string::npos) {
    replace_if_changed(body, rewrite_video_urls(body));
  }
  if (target.backend == engine::recipe::BackendKind::MlxVlm) {
    replace_if_changed(body, fill_max_tokens(body, target.context));
    if (body.find("\"reasoning_effort\"") != std::string::npos) {
      replace_if_changed(body, map_reasoning_effort(body));
    }
  }
  return body;
}

}  // namespace tesmari::daemon::proxy
