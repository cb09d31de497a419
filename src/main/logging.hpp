#pragma once
// Installs the process-wide log subscriber: the TESMARI_LOG filter, a text formatter to
// standard output or an appended log file, and the layer that copies every event into
// the LogBuffer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemon/log_buffer.hpp"
#include "main/log_format.hpp"
#include "util/log_filter.hpp"

namespace tesmari::main {

// The subscriber that init_logging installs: the events that `filter` lets through become
// lines written to `fd` (which it does not own) and entries of `buffer`.
std::unique_ptr<log::Subscriber> process_subscriber(
    log::LogFilter filter, int fd, Colour colour,
    std::shared_ptr<daemon::log_buffer::LogBuffer> buffer);

// Must be called at most once per process; a second call is a fatal error.
// With a log file that cannot be opened, warns on standard error and logs to the console.
// The console's lines are coloured only when standard output is a terminal (and NO_COLOR
// is unset or empty); a log file never is.
void init_logging(std::shared_ptr<daemon::log_buffer::LogBuffer> buffer,
                  std::optional<std::filesystem::path> log_file);

}  // namespace tesmari::main
