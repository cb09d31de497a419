#pragma once
// The `doctor` command: six checks of the machine and the service, one report row each
// in a fixed order (Daemon, Context Limits, GPU, Recipes, vLLM, llama.cpp), a summary,
// and with --fix the interactive repair of each row that is not Ok and has one. The
// report is the verdict: the command always ends with status 0.

#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "cli/doctor/check_row.hpp"
#include "cli/doctor/doctor_paths.hpp"
#include "cli/text_style.hpp"

namespace tesmari::cli::doctor {

// The command as the dispatch runs it: the host's paths, colour when standard output is
// a terminal. Returns 0.
boost::asio::awaitable<int> doctor(bool fix, Console& console);

// Collects the rows, prints the report and, with `fix` and at least one row that is not
// Ok, runs the repairs.
boost::asio::awaitable<void> run_doctor(bool fix, Console& console, const DoctorPaths& paths,
                                        Colour colour);

// One line "  TAG NAME: DETAIL" per row, an empty line and the summary line.
std::string report_text(std::span<const CheckRow> rows, Colour colour);

// An empty line, then the repair of each row that is not Ok, in row order: "Daemon",
// "vLLM" and "llama.cpp" have one; the other rows are passed over.
boost::asio::awaitable<void> run_fixes(Console& console, const DoctorPaths& paths,
                                       std::span<const CheckRow> rows);

}  // namespace tesmari::cli::doctor
