/*
 * Fetches log entries from the daemon and turns each JSON answer into console lines. The coroutine
 * requests a batch, passes its body to the printing helper, then either returns or waits on a
 * timer and asks again. The id of the last printed entry lives in the coroutine and is updated by
 * reference, so each request continues where the previous answer stopped.
 */
#include "cli/logs.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/daemon_client.hpp"
#include "daemon/server/logs_answer_bound.hpp"
#include "platform/platform.hpp"
#include "util/control_escape.hpp"
#include "util/json_read.hpp"

namespace tesmari::cli::logs {
namespace {

constexpr std::chrono::seconds kPollInterval{1};

// "%H:%M:%S" in the local time zone of the second that `millis` falls in;
// "??:??:??" when the calendar cannot hold it.
std::string local_time_text(std::uint64_t millis) {
  // Integer division drops the milliseconds, so 1999 belongs to second 1.
  const auto seconds = static_cast<std::time_t>(millis / 1000);
  const std::optional<std::tm> local = platform::local_calendar_time(seconds);
  if (!local) return "??:??:??";
  char text[16];
  if (std::strftime(text, sizeof text, "%H:%M:%S", &*local) == 0) return "??:??:??";
  return text;
}

// An empty view means the level has no style of its own, and entry_text then leaves the message
// uncoloured.
std::string_view level_style(std::string_view level) {
  if (level == "debug") return kDimStyle;
  if (level == "warn") return kYellowStyle;
  if (level == "error" || level == "stderr") return kRedStyle;
  return {};
}

// Hands every entry of one answer to the console and moves `since` to the last id
// shown.
void print_entries(std::string_view body, std::uint64_t& since, Colour colour, Console& console) {
  const auto parsed = util::parse_json(body);
  // An unreadable body, like one without an entries list, prints nothing and leaves `since` as it
  // was, so a following run asks for the same range again.
  if (!parsed) return;
  const nlohmann::json* entries = list_member(*parsed, "entries");
  if (entries == nullptr) return;
  for (const nlohmann::json& entry : *entries) {
    console.write_out(entry_text(entry, colour));
    // An entry without an id is still printed but does not move `since`. The value is assigned and
    // not compared, so the last entry with an id decides, whatever the ids before it.
    if (const auto id = count_member(entry, "id")) since = *id;
  }
}

}  // namespace

std::string entry_text(const nlohmann::json& entry, Colour colour) {
  const std::string time = local_time_text(count_member(entry, "ts").value_or(0));
  const std::string source = util::control_escaped(text_member(entry, "source").value_or("?"));
  // Escaping has to come before styling: done afterwards, it would also escape the colour
  // sequences that styled() adds.
  const std::string message = util::control_escaped(text_member(entry, "message").value_or(""));
  const std::string_view style = level_style(text_member(entry, "level").value_or("?"));
  const std::string shown = style.empty() ? message : styled(style, message, colour);
  return fmt::format("{} [{}] {}\n", dim(time, colour), source, shown);
}

boost::asio::awaitable<int> logs(bool follow, std::uint64_t limit, Console& console) {
  util::async::BlockingPool pool(1);
  // The answer for the largest limit is the whole ring, which may be far larger than
  // the other commands' answers.
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(
      pool, std::nullopt, daemon::server::kMaxLogsAnswerBytes);
  const Colour colour = colour_from_env();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::uint64_t since = 0;
  while (true) {
    const std::string route = fmt::format("/api/logs?since={}&limit={}", since, limit);
    const auto answer = co_await client.send(net::HttpRequest::get(client.url(route)));
    if (!answer) {
      report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
      co_return 1;
    }
    print_entries(answer->body, since, colour, console);
    if (!follow) co_return 0;
    // The wait starts once the answer has been printed, so the time between two requests is one
    // second plus the time the exchange and printing take.
    timer.expires_after(kPollInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tesmari::cli::logs
