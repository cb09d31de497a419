#include "daemon/proxy/proxy_request.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/occupancy.hpp"
#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/body_peek.hpp"
#include "daemon/proxy/body_rewrites.hpp"
#include "daemon/proxy/multimodal_pruning.hpp"
#include "daemon/proxy/prompt_log.hpp"
#include "daemon/proxy/proxied_body.hpp"
#include "daemon/proxy/proxy_target.hpp"
#include "daemon/proxy/request_body.hpp"
#include "daemon/proxy/slot_admission.hpp"
#include "daemon/proxy/upstream_request.hpp"
#include "daemon/server/client_left.hpp"
#include "daemon/server/ensure_model_loaded.hpp"
#include "daemon/server/model_records.hpp"
#include "daemon/server/recipe_path_trust.hpp"
#include "engine/recipe_store.hpp"
#include "net/relayable_head.hpp"
#include "net/unless_set.hpp"
#include "net/upstream_client.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::proxy {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kLogTarget = "tesmari::daemon::proxy";

static_assert(kMaxBodyJsonDepth == 128, "kBodyTooDeepMessage names the nesting limit");

// The proxied requests of this thread that have arrived and are not answered yet. Each
// lives on one thread from arrival to answer.
thread_local int requests_in_progress = 0;

class InProgress {
 public:
  InProgress() { ++requests_in_progress; }
  ~InProgress() { --requests_in_progress; }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
};

bool takes_permit(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The model of a request that names none: the first loaded one.
std::optional<std::string> first_loaded_model(const server::SharedState& shared) {
  const auto state = shared.read();
  if (!state->loaded.empty()) return state->loaded.begin()->first;
  if (state->config.auto_load) {
    log::warn(kLogTarget, "Auto-load enabled but no 'model' field found in request body.");
  } else {
    log::warn(kLogTarget, "No model loaded and auto-load is disabled. Returning 503.");
  }
  return std::nullopt;
}

// The model that serves a request, and the recipe its body asked for (none when the body
// names no model).
struct ChosenModel {
  // The key a load or the first loaded model gave; empty when the key is the requested
  // recipe's own (model_key of its facts).
  std::string other_key;
  std::shared_ptr<const engine::recipe::Recipe> requested;             // null: none
  std::shared_ptr<const engine::recipe::RecipeFacts> requested_facts;  // null: none

  const std::string& key() const {
    return requested_facts && other_key.empty() ? server::model_key(*requested_facts) : other_key;
  }
};

ChosenModel chosen_from(server::ServingModel serving) {
  return {.other_key = std::move(serving.key),
          .requested = std::move(serving.requested),
          .requested_facts = std::move(serving.requested_facts)};
}

// The named model once ensure_model_loaded has it running; nothing when it cannot be
// loaded (503). A load runs to its end even when the client leaves meanwhile, so that it
// is never cut short.
asio::awaitable<std::optional<ChosenModel>> load_requested_model(server::SharedState shared,
                                                                 std::string requested,
                                                                 server::RecipePathTrust trust) {
  auto loaded =
      co_await server::ensure_model_loaded(shared, std::move(requested), std::nullopt, trust);
  if (!loaded) {
    log::error(kLogTarget, "Model load failed: {}", loaded.error());
    co_return std::nullopt;
  }
  co_return chosen_from(std::move(*loaded));
}

// Queues for a slot of the model when none was free at once; nothing when the client
// left first (its place in the queue is then given up).
asio::awaitable<std::optional<occupancy::RunningRequestGuard>> wait_for_slot(
    Slots slots, std::string key, std::optional<std::string> preview,
    const net::OneShotEvent& client_gone) {
  co_return co_await net::unless_set(
      client_gone, occupancy::admit_request(std::move(slots.occupancy), std::move(key),
                                            std::move(preview), slots.permits));
}

using SendResult = std::expected<net::UpstreamResponse, net::HttpError>;

// Sends the request and waits for the answer's head; nothing when the client left first
// (the back-end's connection is then closed).
asio::awaitable<std::optional<SendResult>> send_upstream(net::UpstreamRequest upstream,
                                                         const net::OneShotEvent& client_gone) {
  auto answer = co_await net::open_upstream(std::move(upstream), std::nullopt, &client_gone);
  if (client_gone.is_set()) co_return std::nullopt;
  co_return std::move(answer);
}

// The name of the model `key` for a log line: its running recipe's, or the key once the
// model has gone.
std::string model_name(const server::SharedState& shared, const std::string& key) {
  const auto state = shared.read();
  const auto entry = state->loaded.find(key);
  return entry == state->loaded.end() ? key : entry->second.process.recipe.name;
}

// The answer to a request whose body could not be read, and its log line: 413 for one past
// the limit, 400 for a malformed one or a transfer that failed, 408 for one that came too
// slowly, 503 when the daemon holds too many bodies to take it in time.
net::Response body_refusal(const net::BodyError& error) {
  switch (error.kind) {
    case net::BodyError::Kind::LengthLimit:
      log::warn(kLogTarget, "Rejecting /v1 request: body exceeds {} MB limit",
                kMaxProxyBodyBytes / (1024 * 1024));
      return net::empty_response(413);
    case net::BodyError::Kind::Malformed:
      log::warn(kLogTarget, "Rejecting /v1 request: malformed body: {}", error.message);
      return net::error_response(400, "malformed request body: " + error.message);
    case net::BodyError::Kind::Busy:
      log::warn(kLogTarget, "Rejecting /v1 request: {}", kTooManyBodiesMessage);
      return net::error_response(503, kTooManyBodiesMessage);
    case net::BodyError::Kind::TooSlow:
      log::warn(kLogTarget, "Rejecting /v1 request: {}", error.message);
      return net::empty_response(408);
    case net::BodyError::Kind::Read:
      break;
  }
  log::warn(kLogTarget, "Rejecting /v1 request: the body could not be read: {}", error.message);
  return net::error_response(400, "failed to read the request body: " + error.message);
}

// After a 400 from a back-end whose recipe limits the multimodal items of a request
// (`target.prune_mm_after`): resends the body (`sent`, the document it held) once with
// its older images and videos pruned, and returns the resend's answer, whatever its
// status; the first answer when there is nothing to prune or the resend fails in
// transport; nothing when the client left meanwhile.
asio::awaitable<std::optional<net::UpstreamResponse>> resend_pruned(net::UpstreamResponse first,
                                                                    const net::Request& request,
                                                                    const ProxyTarget& target,
                                                                    const std::string& target_path,
                                                                    nlohmann::json& sent) {
  const std::uint64_t keep = *target.prune_mm_after;
  if (!prune_multimodal(sent, keep)) co_return std::move(first);
  auto pruned = serialize_body(sent);
  if (!pruned) co_return std::move(first);
  log::warn(kLogTarget,
            "Backend returned 400 Bad Request; retrying after pruning historical multimodal "
            "content to stay within prune-mm-after = {}",
            keep);
  net::UpstreamRequest resend = build_upstream_request(
      std::string(request.method()), target, target_path, request.headers(), std::move(*pruned));
  std::optional<SendResult> second =
      co_await send_upstream(std::move(resend), request.client_gone());
  if (!second) co_return std::nullopt;
  if (!*second) {
    log::error(kLogTarget, "Retry after multimodal pruning failed: {}", second->error().message);
    co_return std::move(first);
  }
  co_return std::move(**second);
}

}  // namespace

asio::awaitable<net::Response> proxy_request(server::SharedState shared, net::Request& request) {
  // The request's first bytes have been read: a look at the recipe store from here on
  // sees every recipe edit made before it was sent.
  const engine::recipe_store::Arrival arrival = engine::recipe_store::note_arrival();
  const InProgress in_progress;
  const server::ConfigSwitches switches = shared.switches();
  if (!switches.auto_load) {
    log::warn(kLogTarget, "tesmari is down; rejecting /v1 request (run `tesmari up`)");
    co_return net::error_response(503, kProxyDownMessage);
  }

  auto read = co_await request.read_body(kMaxProxyBodyBytes);
  if (!read) co_return body_refusal(read.error());
  RequestBody body(std::move(*read));
  if (body.nests_too_deep()) {
    // Its model cannot be read: it must not go to another one as if it named none.
    log::warn(kLogTarget,
              "Rejecting /v1 request: body nests arrays and objects more than {} levels deep",
              kMaxBodyJsonDepth);
    co_return net::error_response(400, kBodyTooDeepMessage);
  }
  BodyPeek peek = peek_body(body.checked());
  if (switches.verbose && !body.empty()) {
    log_prompt(request.path(), peek.model, body.text(), body.document());
  }

  // The model: a loaded one is found without a coroutine, the load procedure does the rest.
  std::optional<ChosenModel> chosen;
  if (!peek.model) {
    auto first = first_loaded_model(shared);
    if (!first) co_return net::empty_response(503);
    chosen = ChosenModel{
        .other_key = std::move(*first), .requested = nullptr, .requested_facts = nullptr};
  } else {
    log::debug(kLogTarget, "Ensuring model is loaded: {}", *peek.model);
    if (requests_in_progress > 1 && !engine::recipe_store::looked_since(arrival)) {
      // Others may have been read with this one: they go first, so that one look at the
      // recipe store answers for them all.
      co_await asio::post(co_await asio::this_coro::executor, asio::deferred);
    }
    if (auto loaded = server::loaded_recipe_at_once(shared, *peek.model, arrival)) {
      chosen = ChosenModel{.other_key = {},
                           .requested = std::move(loaded->recipe),
                           .requested_facts = std::move(loaded->facts)};
    } else {
      chosen = co_await load_requested_model(shared, std::move(*peek.model),
                                             server::recipe_path_trust(request.peer()));
      if (!chosen) co_return net::empty_response(503);
    }
  }
  const std::string& key = chosen->key();
  const engine::recipe::Recipe* requested = chosen->requested.get();

  // A free slot is taken at once; otherwise the request queues for one.
  std::optional<occupancy::RunningRequestGuard> guard;
  std::optional<ProxyTarget> target;
  if (takes_permit(request.method())) {
    if (request.client_gone().is_set()) co_return server::client_left(kLogTarget, request);
    AdmissionAtOnce admission = admit_at_once(shared, key, peek.preview);
    guard = std::move(admission.guard);
    target = std::move(admission.target);
    if (!guard) {
      guard = co_await wait_for_slot(std::move(admission.slots), key, std::move(peek.preview),
                                     request.client_gone());
      if (!guard) co_return server::client_left(kLogTarget, request);
    }
  }

  if (!target) target = touch_and_copy_target(*shared.read(), key);
  if (!target) co_return net::empty_response(503);
  if (requested) {
    if (const auto keep = chosen->requested_facts->prune_mm_after) target->prune_mm_after = keep;
  }

  rewrite_body(body, requested, requested && chosen->requested_facts->reasoning, *target);
  // Only a resend with pruned media needs the sent document: read it before the text leaves.
  if (target->prune_mm_after) body.document();
  std::string sent_text = body.take_text();
  std::optional<nlohmann::json> sent_document;
  if (target->prune_mm_after) sent_document = body.take_document();
  const std::string target_path = upstream_target(request.path(), request.query());
  net::UpstreamRequest upstream = build_upstream_request(
      std::string(request.method()), *target, target_path, request.headers(), std::move(sent_text));
  std::optional<SendResult> sent =
      co_await send_upstream(std::move(upstream), request.client_gone());
  if (!sent) co_return server::client_left(kLogTarget, request);
  if (!*sent) {
    log::error(kLogTarget, "Proxy error: {}", sent->error().message);
    co_return net::empty_response(502);
  }
  net::UpstreamResponse answer = std::move(**sent);

  if (answer.head().status == 400 && sent_document) {
    auto chosen =
        co_await resend_pruned(std::move(answer), request, *target, target_path, *sent_document);
    if (!chosen) co_return server::client_left(kLogTarget, request);
    answer = std::move(*chosen);
  }
  if (const auto fault = net::why_not_relayable(answer.head())) {
    // The answer is dropped unread, and its connection closes with it.
    log::warn(kLogTarget,
              "Model '{}' at {}:{} sent an answer head no client may be given ({}); the client "
              "gets 502",
              model_name(shared, key), target->host, target->port, *fault);
    co_return net::empty_response(502);
  }

  StreamTouchState touch{.model_key = key,
                         .last_touch = std::chrono::steady_clock::now(),
                         .shared = std::move(shared)};
  co_return proxied_response(std::move(answer), std::move(touch), std::move(guard));
}

}  // namespace tesmari::daemon::proxy
