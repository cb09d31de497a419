#include "main/logging.hpp"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "main/fatal.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/console.hpp"
#include "util/path_text.hpp"

namespace tesmari::main {
namespace {

// Writes whole lines to one descriptor; a lock keeps lines of different threads apart.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    platform::write_all(fd_, line);
  }

 private:
  std::mutex mutex_;
  int fd_;
};

class ProcessSubscriber final : public log::Subscriber {
 public:
  ProcessSubscriber(log::LogFilter filter, int fd, Colour colour,
                    std::shared_ptr<daemon::log_buffer::LogBuffer> buffer)
      : filter_(std::move(filter)), writer_(fd), colour_(colour), layer_(std::move(buffer)) {}

  bool enabled(log::Level level, std::string_view target) const noexcept override {
    return filter_.enabled(level, target);
  }

  void on_event(log::Level level, std::string_view target,
                std::string_view message) noexcept override {
    try {
      writer_.write_line(
          format_log_line(std::chrono::system_clock::now(), level, target, message, colour_));
      layer_.on_event(level, message);
    } catch (...) {
      // Out of memory while logging: drop the event rather than end the process.
    }
  }

 private:
  const log::LogFilter filter_;
  LineWriter writer_;
  const Colour colour_;
  const daemon::log_buffer::DaemonLogLayer layer_;
};

// The log file opened for appending (never truncated), or -1 after a warning.
int open_log_file(const std::filesystem::path& path) {
  std::error_code ignored;
  platform::create_directories(path.parent_path(), ignored);
  const auto fd = platform::open_append_only(path);
  if (!fd) {
    const std::string warning =
        "warning: could not open " + util::path_text(path) + ": " + fd.error().message() + "\n";
    util::write_flushed(stderr, warning);
    return -1;
  }
  return *fd;
}

}  // namespace

std::unique_ptr<log::Subscriber> process_subscriber(
    log::LogFilter filter, int fd, Colour colour,
    std::shared_ptr<daemon::log_buffer::LogBuffer> buffer) {
  return std::make_unique<ProcessSubscriber>(std::move(filter), fd, colour, std::move(buffer));
}

void init_logging(std::shared_ptr<daemon::log_buffer::LogBuffer> buffer,
                  std::optional<std::filesystem::path> log_file) {
  const auto filter_text = platform::get_env("TESMARI_LOG");
  const auto no_color = platform::get_env("NO_COLOR");
  log::LogFilter filter =
      log::LogFilter::from_env_value(filter_text ? filter_text->c_str() : nullptr);
  // Escape sequences only reach a terminal: a pipe or a file (a script reading the
  // warnings of `add --from`, the service log) gets plain text.
  const Colour colour = platform::stdout_is_terminal() && platform::enable_virtual_terminal_output()
                            ? colour_from_env(no_color ? no_color->c_str() : nullptr)
                            : Colour::Off;

  int fd = log_file ? open_log_file(*log_file) : -1;
  const bool to_file = fd >= 0;
  if (!to_file) fd = platform::stdout_descriptor();

  if (!log::install(process_subscriber(std::move(filter), fd, to_file ? Colour::Off : colour,
                                       std::move(buffer)))) {
    fatal("failed to set global default subscriber");
  }
}

}  // namespace tesmari::main
