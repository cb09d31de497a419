#include "platform/byte_streams.hpp"

#include <iostream>

namespace tesmari::platform {

bool write_stream_bytes(std::FILE* stream, std::string_view bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  return std::fflush(stream) == 0 && written;
}

std::optional<std::string> read_stdin_byte_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!std::cin.eof()) line += '\n';
  return line;
}

}  // namespace tesmari::platform
