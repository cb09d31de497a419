/*
 * Posts the wanted auto-load state to the daemon and prints the outcome. A failed exchange and an
 * answer with a non-success status each end in exit status 1 with their own report. Once both
 * checks have passed, the fixed text for the new state is printed, followed by the loaded models
 * if the body lists some.
 */
#include "cli/power.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/daemon_client.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"

namespace tesmari::cli::power {
namespace {

constexpr std::string_view kUpText = "Auto-load enabled. Models will load on request.\n";
constexpr std::string_view kDownText =
    "Auto-load disabled. All models stopped.\n"
    "Requests will error until you run `tesmari up`.\n";

// "Loaded models: {}\n" for an answer whose "models" array has entries; nothing for
// any other answer. Entries without a string "recipe" add no name.
std::optional<std::string> loaded_models_line(std::string_view body) {
  const auto answer = util::parse_json(body);
  if (!answer) return std::nullopt;
  const nlohmann::json* models = util::find_member(*answer, "models");
  if (models == nullptr || !models->is_array() || models->empty()) return std::nullopt;
  // The views point into strings owned by `answer`, so the join has to happen before that document
  // goes out of scope.
  std::vector<std::string_view> names;
  for (const nlohmann::json& entry : *models) {
    if (const std::string* recipe = util::find_string_member(entry, "recipe")) {
      names.push_back(*recipe);
    }
  }
  return fmt::format("Loaded models: {}\n", fmt::join(names, ", "));
}

}  // namespace

boost::asio::awaitable<int> set_auto_load(bool enabled, Console& console) {
  // Declared before the client that is built from it, so that it is destroyed after the client.
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  const nlohmann::json body = {{"enabled", enabled}};
  net::HttpRequest request =
      net::HttpRequest::post_json(client.url("/api/auto-load"), util::json_text(body));
  const auto answer = co_await client.send(std::move(request));
  if (!answer) {
    report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
    co_return 1;
  }
  if (!answer->success()) {
    report_daemon_error(console, *answer);
    co_return 1;
  }
  console.write_out(enabled ? kUpText : kDownText);
  // The model list is an extra: a body that does not parse or lists nothing drops this line but
  // keeps exit status 0.
  if (const auto line = loaded_models_line(answer->body)) console.write_out(*line);
  co_return 0;
}

}  // namespace tesmari::cli::power
