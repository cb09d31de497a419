/*
 * Gathers the rows of the checks one after another, prints them as one text and then, if asked,
 * walks the same rows again to run the repairs. The rows are the only link between the two halves:
 * a repair is picked by the row's name and level. Paths and colour are passed in, so the inner
 * functions do not depend on the host's choice of either.
 */
#include "cli/doctor/doctor.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cli/doctor/check_gpu.hpp"
#include "cli/doctor/check_llama_cpp.hpp"
#include "cli/doctor/check_recipes.hpp"
#include "cli/doctor/check_vllm.hpp"
#include "cli/doctor/daemon_probes.hpp"
#include "cli/doctor/fix_daemon.hpp"
#include "cli/doctor/fix_llama_cpp.hpp"
#include "cli/doctor/fix_vllm.hpp"
#include "cli/doctor/report_colour.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::cli::doctor {

boost::asio::awaitable<int> doctor(bool fix, Console& console) {
  const DoctorPaths paths = DoctorPaths::host();
  co_await run_doctor(fix, console, paths, report_colour());
  co_return 0;
}

boost::asio::awaitable<void> run_doctor(bool fix, Console& console, const DoctorPaths& paths,
                                        Colour colour) {
  // One thread is enough, since the checks are awaited in turn and never overlap.
  util::async::BlockingPool pool(1);
  std::vector<CheckRow> rows;
  rows.push_back(co_await check_daemon(pool));
  rows.push_back(co_await check_context_limits(pool));
  rows.push_back(co_await check_gpu());
  // Reading the recipe files blocks, so it runs on the pool's thread and leaves the coroutine's
  // own executor free.
  rows.push_back(co_await pool.run([] { return check_recipes(); }));
  rows.push_back(co_await check_vllm(paths));
  rows.push_back(co_await check_llama_cpp());
  console.write_out(report_text(rows, colour));
  const bool all_ok =
      std::ranges::all_of(rows, [](const CheckRow& row) { return row.level == CheckLevel::Ok; });
  // Warnings count here too, so a missing optional program also leads to its repair.
  if (fix && !all_ok) co_await run_fixes(console, paths, rows);
}

std::string report_text(std::span<const CheckRow> rows, Colour colour) {
  std::string text;
  std::uint32_t issues = 0;
  std::uint32_t warnings = 0;
  for (const CheckRow& row : rows) {
    text += fmt::format("  {} {}: {}\n", level_tag(row.level, colour), bold(row.name, colour),
                        row.detail);
    if (row.level == CheckLevel::Fail) ++issues;
    if (row.level == CheckLevel::Warn) ++warnings;
  }
  text += "\n";
  if (issues > 0) {
    // Once there is a failure, warnings are added to the number: 2 Fail and 1 Warn rows print "3
    // issue(s) found". With warnings alone the text below uses its own wording.
    return text +
           red(fmt::format("{} issue(s) found. Use --fix to resolve.", issues + warnings), colour) +
           "\n";
  }
  if (warnings > 0) {
    return text + yellow(fmt::format("{} warning(s). Use --fix to resolve.", warnings), colour) +
           "\n";
  }
  return text + green("Everything looks good.", colour) + "\n";
}

boost::asio::awaitable<void> run_fixes(Console& console, const DoctorPaths& paths,
                                       std::span<const CheckRow> rows) {
  console.write_out("\n");
  for (const CheckRow& row : rows) {
    if (row.level == CheckLevel::Ok) continue;
    // These texts must equal the names that the checks put in their rows; a renamed row would be
    // passed over without a message.
    if (row.name == "Daemon") {
      // Awaiting each repair before the next row keeps two prompts from sharing the console.
      co_await fix_daemon(console);
    } else if (row.name == "vLLM") {
      co_await fix_vllm(console, paths);
    } else if (row.name == "llama.cpp") {
      fix_llama_cpp(console);
    }
  }
}

}  // namespace tesmari::cli::doctor
