/*
 * Asks the daemon for its status and prints the models it holds as a table with fixed column
 * widths. The answer is parsed once; the rows are pointers into that document, and each is turned
 * into text through member readers whose missing values become placeholders. Header and rows go
 * through the same line builder, which keeps the columns aligned. Failures are sorted before any
 * parsing, because only some of them count as an error of the command.
 */
#include "cli/ps.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/column.hpp"
#include "cli/daemon_client.hpp"
#include "cli/uptime_text.hpp"
#include "util/json_read.hpp"

namespace tesmari::cli::ps {
namespace {

constexpr std::chrono::seconds kStatusTimeout{5};

std::string line_of(std::string_view name, std::string_view backend, std::string_view context,
                    std::string_view parallel, std::string_view mtp, std::string_view pid,
                    std::string_view state, std::string_view uptime) {
  // The last column is not padded, so lines carry no trailing fill after the uptime.
  return fmt::format("{} {} {} {} {} {} {} {}\n", pad_right(name, 42), pad_right(backend, 14),
                     pad_left(context, 5), pad_left(parallel, 3), pad_right(mtp, 10),
                     pad_left(pid, 7), pad_right(state, 20), uptime);
}

std::string context_text(const nlohmann::json& entry) {
  const auto context = signed_member(entry, "context");
  if (!context) return "-";
  // Integer division rounds down to whole units: 131072 gives "128K", 1536 gives "1K" and 1572864
  // gives "1M". Values below 1024 are printed as they are.
  if (*context >= 1048576) return fmt::format("{}M", *context / 1048576);
  if (*context >= 1024) return fmt::format("{}K", *context / 1024);
  return fmt::format("{}", *context);
}

std::string state_text(const nlohmann::json& entry) {
  std::string state = text_member(entry, "status").value_or("running");
  // Busy refines "running" alone, so a status such as "loading" stays visible even with the flag
  // set. An entry without a status counts as running and can therefore show as busy.
  if (state == "running" && flag_member(entry, "busy")) return "busy";
  return state;
}

// The entries to list: every element of "models", or the whole answer in the older
// single-model form when it says it is running.
std::vector<const nlohmann::json*> rows_of(const nlohmann::json& answer) {
  std::vector<const nlohmann::json*> rows;
  // The pointers refer to elements of `answer`, so the caller must keep the parsed document alive
  // and unchanged while it uses the rows. When a list is found, the "running" flag is not
  // consulted.
  if (const nlohmann::json* models = list_member(answer, "models")) {
    for (const nlohmann::json& entry : *models) rows.push_back(&entry);
  } else if (flag_member(answer, "running")) {
    rows.push_back(&answer);
  }
  return rows;
}

}  // namespace

std::string row_text(const nlohmann::json& entry) {
  const std::string name = text_member(entry, "display_id")
                               .or_else([&] { return text_member(entry, "model"); })
                               .value_or("?");
  const auto parallel = signed_member(entry, "parallel");
  return line_of(name, text_member(entry, "backend").value_or("?"), context_text(entry),
                 parallel ? fmt::format("{}", *parallel) : "-",
                 text_member(entry, "mtp").value_or("-"),
                 fmt::format("{}", count_member(entry, "pid").value_or(0)), state_text(entry),
                 uptime_text(count_member(entry, "uptime_secs").value_or(0)));
}

boost::asio::awaitable<int> ps(Console& console) {
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(
      pool, std::chrono::duration_cast<std::chrono::milliseconds>(kStatusTimeout));
  const auto answer = co_await client.send(net::HttpRequest::get(client.url("/api/status")));
  // Checked ahead of `head_received`, so that an oversized answer is reported whatever that flag
  // says.
  if (answer_too_large(answer)) {
    report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
    co_return 1;
  }
  if (!answer) {
    // Once the response head has arrived, a broken exchange ends quietly with 0, as a body that is
    // not JSON does. The time-out and "not reachable" messages are thus kept for a daemon that did
    // not begin to answer.
    if (answer.error().head_received) co_return 0;
    if (answer.error().is_timeout()) {
      console.write_err(fmt::format(
          "Error: timed out waiting for daemon at {} (it may be stuck loading a model).\n"
          "Run `tesmari doctor` to diagnose, or restart the daemon.\n",
          client.base_url()));
    } else {
      report_not_reachable(console, client.base_url(), kDiagnoseHint);
    }
    co_return 1;
  }
  const auto parsed = util::parse_json(answer->body);
  if (!parsed) co_return 0;
  const std::vector<const nlohmann::json*> rows = rows_of(*parsed);
  if (rows.empty()) {
    console.write_out("No model currently running.\n");
    co_return 0;
  }
  std::string table = line_of("NAME", "BACKEND", "CTX", "PAR", "MTP", "PID", "STATE", "UPTIME");
  for (const nlohmann::json* entry : rows) table += row_text(*entry);
  console.write_out(table);
  co_return 0;
}

}  // namespace tesmari::cli::ps
