/*
 * Sends one POST to the daemon and turns its JSON answer into a printed summary. Control passes
 * three gates in order: an answer arrived, its status is a success, its body parses as JSON. Each
 * gate that fails writes to the error stream and ends with 1, so the summary is built only from
 * parsed JSON.
 */
#include "cli/reload.hpp"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/daemon_client.hpp"
#include "util/json_read.hpp"

namespace tesmari::cli::reload {
namespace {

constexpr std::string_view kStartHint =
    "Run `tesmari doctor` to diagnose, or `tesmari serve` to start.";

// Builds the whole text before anything is written. A value the lookup does not find falls back to
// "?" or 0, so an answer lacking some settings still gives a full summary.
std::string reloaded_settings(const nlohmann::json& answer) {
  const std::string host = text_member(answer, "backend_host").value_or("?");
  std::string text = "Config reloaded.\n";
  text += fmt::format("  Daemon port:    {} (listen port unchanged without restart)\n",
                      count_member(answer, "daemon_port").value_or(0));
  text += fmt::format("  Backend:        {}:{}+\n", host,
                      count_member(answer, "backend_port_base").value_or(0));
  text +=
      fmt::format("  Keep-alive:     {}s\n", count_member(answer, "keepalive_secs").value_or(0));
  text += fmt::format("  Auto-load:      {}\n", flag_member(answer, "auto_load"));
  text += fmt::format("  Auto-evict:     {}\n", flag_member(answer, "auto_evict"));
  text += fmt::format("  Custom bins:    {}\n", flag_member(answer, "allow_custom_binaries"));
  if (const nlohmann::json* notes = list_member(answer, "notes")) {
    // Entries that are not strings are skipped, since get<std::string>() would throw on them.
    for (const nlohmann::json& note : *notes) {
      if (note.is_string()) text += fmt::format("  Note: {}\n", note.get<std::string>());
    }
  }
  text +=
      "\nRecipes are re-read from disk on reload; backends whose recipe changed were "
      "restarted, others left running.\n";
  return text;
}

}  // namespace

boost::asio::awaitable<int> reload(Console& console) {
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = client.url("/api/reload");
  const auto answer = co_await client.send(std::move(request));
  if (!answer) {
    report_failed_exchange(console, client.base_url(), answer.error(), kStartHint);
    co_return 1;
  }
  // Here the daemon did answer, so its body is shown as received, without the start hint.
  if (!answer->success()) {
    console.write_err(fmt::format("Error: reload failed: {}\n", answer->body));
    co_return 1;
  }
  const auto parsed = util::parse_json(answer->body);
  if (!parsed) {
    console.write_err("Error: failed to parse reload response: the answer is not JSON\n");
    co_return 1;
  }
  console.write_out(reloaded_settings(*parsed));
  co_return 0;
}

}  // namespace tesmari::cli::reload
