#pragma once
// The tasks that copy a back-end's piped output into a line sink, line by line
// (cut as OutputLineSplitter describes). A pump runs until its stream ends, which is
// when every process holding the pipe's write end has exited or closed it; it is not
// tied to the back-end's record and keeps its own references to the slot and sink.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/process/api_key.hpp"
#include "engine/process/output_drain.hpp"
#include "engine/process/output_line_sink.hpp"
#include "platform/process.hpp"

namespace tesmari::engine::process {

enum class ApiKeySearch : std::uint8_t { Off, On };

// Hands each line to `sink` as a line of `stream`. With the search on, each line is
// first searched for an API key (stored in `slot`) and then masked. LM Studio's log
// stream runs through the same pump with the search off. Ends silently at the
// end of the stream or at a read error, and then tells `drain` (which counted it as
// started) that it has finished, however it ends.
boost::asio::awaitable<void> pump_output(platform::OutputPipe pipe,
                                         std::shared_ptr<ApiKeySlot> slot,
                                         std::shared_ptr<OutputLineSink> sink, ApiKeySearch search,
                                         OutputStream stream, std::shared_ptr<OutputDrain> drain);

}  // namespace tesmari::engine::process
