#include "platform/standard_streams.hpp"

#include "platform/byte_streams.hpp"

namespace tesmari::platform {

bool write_standard(std::FILE* stream, std::string_view text) {
  return write_stream_bytes(stream, text);
}

std::optional<std::string> read_standard_line() {
  return read_stdin_byte_line();
}

}  // namespace tesmari::platform
