#include "cli/daemon_switch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/daemon_client.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"

namespace tesmari::cli {
namespace {

std::string_view on_off(bool value) {
  return value ? "on" : "off";
}

boost::asio::awaitable<int> set_switch(const DaemonSwitch& daemon_switch, bool enabled,
                                       const DaemonClient& client, util::async::BlockingPool& pool,
                                       Console& console) {
  const nlohmann::json body = {{"enabled", enabled}};
  net::HttpRequest request =
      net::HttpRequest::post_json(client.url(daemon_switch.set_route), util::json_text(body));
  const auto answer = co_await client.send(std::move(request));
  if (answer_too_large(answer)) {
    report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
    co_return 1;
  }
  if (!answer) {
    const auto saved = co_await pool.run([&] { return daemon_switch.persist(enabled); });
    if (!saved) {
      // No hint here: the second line already says what went wrong.
      console.write_err(fmt::format("{}Failed to save setting to config: {}\n",
                                    not_reachable_line(client.base_url()), saved.error()));
      co_return 1;
    }
    console.write_out(
        fmt::format(fmt::runtime(daemon_switch.saved_offline_template),
                    enabled ? daemon_switch.saved_true_word : daemon_switch.saved_false_word));
    co_return 0;
  }
  if (!answer->success()) {
    report_daemon_error(console, *answer);
    co_return 1;
  }
  console.write_out(enabled ? daemon_switch.enabled_text : daemon_switch.disabled_text);
  co_return 0;
}

boost::asio::awaitable<int> show_switch(const DaemonSwitch& daemon_switch,
                                        const DaemonClient& client, util::async::BlockingPool& pool,
                                        Console& console) {
  const auto answer =
      co_await client.send(net::HttpRequest::get(client.url(daemon_switch.status_route)));
  if (answer_too_large(answer)) {
    report_failed_exchange(console, client.base_url(), answer.error(), kDiagnoseHint);
    co_return 1;
  }
  if (!answer) {
    const bool configured =
        co_await pool.run([&] { return daemon_switch.configured(config::load_config()); });
    console.write_out("Daemon not running.\n");
    console.write_out(
        fmt::format(fmt::runtime(daemon_switch.configured_template), on_off(configured)));
    co_return 0;
  }
  if (!answer->success()) {
    report_daemon_error(console, *answer);
    co_return 1;
  }
  const auto parsed = util::parse_json(answer->body);
  if (!parsed) co_return 0;
  console.write_out(flag_member(*parsed, daemon_switch.status_member)
                        ? daemon_switch.status_on_text
                        : daemon_switch.status_off_text);
  co_return 0;
}

}  // namespace

boost::asio::awaitable<int> run_switch(const DaemonSwitch& daemon_switch, SwitchAction action,
                                       Console& console) {
  util::async::BlockingPool pool(1);
  const DaemonClient client = co_await DaemonClient::for_configured_daemon(pool);
  if (action == SwitchAction::Status) {
    co_return co_await show_switch(daemon_switch, client, pool, console);
  }
  co_return co_await set_switch(daemon_switch, action == SwitchAction::On, client, pool, console);
}

}  // namespace tesmari::cli
