/*
 * Asks the daemon for its status and turns the answer into report rows. The two probes build their
 * own client and send their own request, so neither depends on the other's result or order. Both
 * sort the answer in the same way: too large, then unreachable or unsuccessful, then a body to
 * read. The context row is built by a plain function on the body text, apart from the network.
 */
#include "cli/doctor/daemon_probes.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/daemon_client.hpp"
#include "util/json_read.hpp"

namespace tesmari::cli::doctor {
namespace {

constexpr std::chrono::milliseconds kProbeLimit{3000};
constexpr std::string_view kStatusRoute = "/api/status";

}  // namespace

boost::asio::awaitable<CheckRow> check_daemon(util::async::BlockingPool& pool) {
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool, kProbeLimit);
  const auto answer = co_await client.send(net::HttpRequest::get(client.url(kStatusRoute)));
  // This test comes first because an oversized answer is also an error without a value; the next
  // test would report a daemon that did answer as not reachable.
  if (answer_too_large(answer))
    co_return CheckRow{"Daemon", answer.error().message, CheckLevel::Fail};
  if (!answer || !answer->success()) {
    co_return CheckRow{"Daemon", fmt::format("not reachable at {}", client.base_url()),
                       CheckLevel::Fail};
  }
  const auto parsed = util::parse_json(answer->body);
  // A body that is not JSON and a body without a "model" text both end up as "no model loaded":
  // the successful answer alone proves that the daemon runs.
  const auto model = parsed ? text_member(*parsed, "model") : std::nullopt;
  co_return CheckRow{
      "Daemon",
      model ? fmt::format("running (model: {})", *model) : std::string("running (no model loaded)"),
      CheckLevel::Ok};
}

boost::asio::awaitable<CheckRow> check_context_limits(util::async::BlockingPool& pool) {
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool, kProbeLimit);
  const auto answer = co_await client.send(net::HttpRequest::get(client.url(kStatusRoute)));
  if (answer_too_large(answer)) {
    co_return CheckRow{"Context Limits", fmt::format("{} (skipped)", answer.error().message),
                       CheckLevel::Ok};
  }
  if (!answer || !answer->success()) {
    // Ok and not Fail, because the "Daemon" row already reports the absence and a second failing
    // row would count the same problem twice in the summary.
    co_return CheckRow{"Context Limits", "daemon not reachable (skipped)", CheckLevel::Ok};
  }
  co_return context_limits_row(answer->body);
}

CheckRow context_limits_row(std::string_view status_body) {
  std::string clamped;
  const auto parsed = util::parse_json(status_body);
  // The pointer refers into `parsed`, which must stay alive through the loop. It is null for an
  // unreadable body or a missing list, and the row is then Ok.
  const nlohmann::json* models = parsed ? list_member(*parsed, "models") : nullptr;
  if (models != nullptr) {
    for (const nlohmann::json& model : *models) {
      if (!flag_member(model, "context_clamped")) continue;
      if (!clamped.empty()) clamped += ", ";
      // A clamped model "a" with context 32768 and runtime_context 8192 gives "'a' (recipe: 32768
      // tokens, runtime: 8192 tokens)"; absent members show as "unknown" and 0.
      clamped += fmt::format("'{}' (recipe: {} tokens, runtime: {} tokens)",
                             text_member(model, "recipe").value_or("unknown"),
                             signed_member(model, "context").value_or(0),
                             signed_member(model, "runtime_context").value_or(0));
    }
  }
  if (clamped.empty()) {
    return CheckRow{"Context Limits", "no context limits clamped by backend", CheckLevel::Ok};
  }
  return CheckRow{"Context Limits",
                  fmt::format("backend memory clamped context window: {}", clamped),
                  CheckLevel::Warn};
}

}  // namespace tesmari::cli::doctor
