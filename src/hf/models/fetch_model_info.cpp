/*
 * Looks up a model's facts, first locally and then on the hub, with the blocking work run on a
 * pool. A reference that cannot be parsed or a failed model request gives nothing, while the
 * config file only adds to an answer already there. What the hub gave is cached under the parsed
 * id, not under the text the caller passed.
 */
#include "hf/models/fetch_model_info.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hf/models/model_info_cache.hpp"
#include "hf/models/model_ref.hpp"
#include "net/http_client.hpp"
#include "util/env.hpp"
#include "util/json_read.hpp"

namespace tesmari::hf::models {
namespace {

constexpr std::string_view kPublicHub = "https://huggingface.co";
constexpr std::chrono::seconds kRequestTimeout{10};
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The JSON body of a successful GET; nothing on any failure.
std::optional<nlohmann::json> get_json(const net::HttpClient& client, std::string url) {
  const auto response = client.send(net::HttpRequest::get(std::move(url)));
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return util::parse_json(response->body);
}

std::optional<HfModelInfo> fetch_blocking(const std::string& model) {
  const auto ref = parse_model_ref(model);
  if (!ref) return std::nullopt;
  // A local hit ends the lookup before any request is made.
  if (auto local = local_model_info(ref->id)) return local;
  const net::HttpClient client(
      net::HttpClientOptions{.timeout = kRequestTimeout, .max_body_bytes = kMaxAnswerBytes});
  const std::string hub = hub_base_url();
  const auto answer = get_json(client, fmt::format("{}/api/models/{}", hub, ref->id));
  if (!answer) return std::nullopt;
  HfModelInfo info = parse_hub_model(ref->id, *answer);
  // Optional: without a readable config.json the facts from the model answer are returned and
  // cached as they are.
  if (const auto config =
          get_json(client, fmt::format("{}/{}/raw/main/config.json", hub, ref->id))) {
    apply_config_json(info, *config);
  }
  // Comes after the config is applied, so that the cached facts include it. Failed lookups return
  // earlier and are not stored.
  cache_model_info(ref->id, info);
  return info;
}

}  // namespace

std::string hub_base_url() {
  // A blank HF_ENDPOINT counts as unset. Trailing slashes go because callers append paths that
  // begin with one.
  std::string url = util::env_non_blank("HF_ENDPOINT").value_or(std::string(kPublicHub));
  while (url.ends_with('/')) url.pop_back();
  return url;
}

boost::asio::awaitable<std::optional<HfModelInfo>> fetch_model_info(util::async::BlockingPool& pool,
                                                                    std::string model) {
  // Capturing by reference works because `model` lives in this coroutine's frame, which stays
  // suspended here until the pool has finished the call.
  co_return co_await pool.run([&] { return fetch_blocking(model); });
}

}  // namespace tesmari::hf::models
