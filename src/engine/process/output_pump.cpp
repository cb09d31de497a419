#include "engine/process/output_pump.hpp"

#include <array>
#include <string>

#include "engine/process/output_lines.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;

namespace {
constexpr std::size_t kReadBufferBytes = 8192;
}

asio::awaitable<void> pump_output(platform::OutputPipe pipe, std::shared_ptr<ApiKeySlot> slot,
                                  std::shared_ptr<OutputLineSink> sink, ApiKeySearch search,
                                  OutputStream stream, std::shared_ptr<OutputDrain> drain) {
  struct FinishedGuard {
    OutputDrain& drain;
    ~FinishedGuard() { drain.pump_finished(); }
  } finished{*drain};
  const auto push = [&](std::string line) {
    if (search == ApiKeySearch::On) {
      scrape_api_key(*slot, line);
      line = mask_api_keys(line);
    }
    sink->push_output_line(stream, std::move(line));
  };
  OutputLineSplitter splitter;
  std::array<char, kReadBufferBytes> chunk;
  while (const std::size_t n = co_await pipe.read_some(chunk)) {
    for (std::string& line : splitter.feed(std::string_view(chunk.data(), n)))
      push(std::move(line));
  }
  if (auto last = splitter.finish()) push(std::move(*last));
}

}  // namespace tesmari::engine::process
