/*
 * Runs an external command-line downloader as a child process and turns its end into an exit
 * status and console messages. download_model first probes the candidate programs, then spawns the
 * first one that answers and waits for it while passing signals on. Failures to find, start or
 * await the program and an unsuccessful end each print their own message and return 1.
 */
#include "hf/download.hpp"

#include <csignal>
#include <cstdio>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/process/tool_runner.hpp"
#include "platform/process.hpp"
#include "util/console.hpp"

namespace tesmari::hf::models {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Whether "PROGRAM --help" starts and ends with exit code 0; its output is dropped.
awaitable<bool> probe(std::string program) {
  std::vector<std::string> args = {"--help"};
  const auto help =
      co_await engine::process::run_tool(std::move(program), std::move(args), std::nullopt);
  // A program that could not be started has no status to look at, so that case is tested first.
  co_return help && help->status.success();
}

// Awaits the downloader's end. Ctrl-C and termination requests reach only this process
// (the downloader leads a process group of its own), so they are passed on to its
// group: the first as an interrupt, later ones by force.
awaitable<std::expected<platform::ExitStatus, std::error_code>> wait_passing_on_interrupts(
    platform::ChildProcess& downloader) {
  using namespace asio::experimental::awaitable_operators;
  // Made once, outside the loop: while the set exists, SIGINT and SIGTERM no longer end this
  // process by default, and one that arrives between two waits is queued for the next.
  asio::signal_set interrupts(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  auto signal = platform::TreeSignal::Graceful;
  while (true) {
    // The first of the two to finish cancels the other, and the index tells which it was. After a
    // signal the loop waits for the downloader again, because it may take time to stop or may
    // ignore the interrupt.
    auto outcome = co_await (downloader.wait() || interrupts.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
    platform::signal_process_tree(downloader.id(), signal);
    // Stays forced from here on, so a second Ctrl-C ends a downloader that did not react to the
    // first.
    signal = platform::TreeSignal::Forced;
  }
}

std::string failure_text(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::Signaled) {
    return fmt::format("exit code: signal {}", status.value);
  }
  return platform::describe(status);
}

}  // namespace

awaitable<int> download_model(std::string model) {
  std::optional<std::string> program;
  // The order sets the preference: "hf" is probed only when "huggingface-cli" did not succeed.
  for (std::string_view candidate : {"huggingface-cli", "hf"}) {
    if (co_await probe(std::string(candidate))) {
      program = candidate;
      break;
    }
  }
  if (!program) {
    util::print_flushed(
        stderr,
        "Error: huggingface-cli not found.\nInstall it with: pip install huggingface_hub[cli]\n");
    co_return 1;
  }
  util::print_flushed(stdout, "Downloading {} via {}...\n", model, *program);

  platform::SpawnRequest request;
  request.program = *program;
  // The name is copied, not moved, because the closing message still needs it.
  request.args = {"download", model};
  request.output = platform::OutputMode::Inherit;
  const auto executor = co_await asio::this_coro::executor;
  auto downloader = co_await platform::ChildProcess::spawn(executor, std::move(request));
  if (!downloader) {
    util::print_flushed(stderr, "\nFailed to run {}: {}\n", *program, downloader.error().message);
    co_return 1;
  }
  const auto status = co_await wait_passing_on_interrupts(*downloader);
  // Here the wait itself failed and the downloader's result is unknown; an unsuccessful end is
  // handled below.
  if (!status) {
    util::print_flushed(stderr, "\nFailed to run {}: {}\n", *program, status.error().message());
    co_return 1;
  }
  // A downloader stopped by a passed-on signal ends up here too, unless it still reports success.
  if (!status->success()) {
    util::print_flushed(stderr, "\nDownload failed with {}\n", failure_text(*status));
    co_return 1;
  }
  util::print_flushed(stdout, "\nDownload complete: {}\n", model);
  co_return 0;
}

}  // namespace tesmari::hf::models
