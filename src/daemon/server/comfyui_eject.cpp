/*
 * Builds the address of ComfyUI's free endpoint and posts a fixed JSON body to it through a
 * blocking pool, with the coroutine suspended until an answer or an error arrives. Both outcomes
 * end in a log line and nothing is returned, so the caller goes on the same way after either.
 */
#include "daemon/server/comfyui_eject.hpp"

#include <chrono>

#include "daemon/server/log_target.hpp"
#include "net/http_client.hpp"
#include "net/http_client_async.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

namespace {

constexpr std::chrono::seconds kRequestLimit{10};
constexpr std::string_view kFreeBody = R"({"free_memory":true,"unload_models":true})";

}  // namespace

// An address that ends in "//" loses both slashes, and an empty one gives just "/api/free".
std::string comfyui_free_url(std::string_view comfyui_url) {
  while (comfyui_url.ends_with('/')) comfyui_url.remove_suffix(1);
  return std::string(comfyui_url) + "/api/free";
}

boost::asio::awaitable<void> eject_comfyui_models(util::async::BlockingPool& remote,
                                                  std::string comfyui_url) {
  const std::string url = comfyui_free_url(comfyui_url);
  log::info(kTarget, "Asking ComfyUI to eject models: POST {}", url);
  net::HttpClient client(net::HttpClientOptions{.timeout = kRequestLimit});
  net::HttpRequest request = net::HttpRequest::post_json(url, std::string(kFreeBody));
  const auto answer = co_await net::send_async(remote, client, std::move(request));
  if (answer) {
    log::info(kTarget, "ComfyUI /api/free responded with status {} {}", answer->status,
              answer->reason);
  } else {
    log::warn(kTarget, "ComfyUI /api/free request failed (non-fatal): {}", answer.error().message);
  }
}

}  // namespace tesmari::daemon::server
