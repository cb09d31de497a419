#include "engine/process/output_lines.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace tesmari::engine::process {
namespace {

bool is_continuation(char byte) {
  return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
}

std::size_t sequence_length(char lead) {
  const auto byte = static_cast<std::uint8_t>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// Where to cut a full line so that no UTF-8 character is split: before a character
// whose bytes are not all there yet.
std::size_t cut_point(const std::string& line) {
  std::size_t start = line.size();
  for (int back = 0; back < 3 && start > 0 && is_continuation(line[start - 1]); ++back) --start;
  if (start == 0) return line.size();
  const std::size_t lead = start - 1;
  return lead + sequence_length(line[lead]) > line.size() ? lead : line.size();
}

}  // namespace

void OutputLineSplitter::append(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const std::size_t room = kMaxLineBytes - line_.size();
    const std::size_t take = std::min(room, bytes.size());
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (line_.size() < kMaxLineBytes) return;
    const std::size_t cut = cut_point(line_);
    lines.push_back(util::to_valid_utf8(std::string_view(line_).substr(0, cut)));
    line_.erase(0, cut);
  }
}

std::vector<std::string> OutputLineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    if (carriage_return_) {
      carriage_return_ = false;
      if (bytes.front() != '\n' && bytes.front() != '\r') line_.clear();
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    append(bytes.substr(0, end), lines);
    if (end == std::string_view::npos) break;
    if (bytes[end] == '\n') {
      lines.push_back(util::to_valid_utf8(line_));
      line_.clear();
    } else {
      carriage_return_ = true;
    }
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> OutputLineSplitter::finish() {
  carriage_return_ = false;
  if (line_.empty()) return std::nullopt;
  std::string last = util::to_valid_utf8(line_);
  line_.clear();
  return last;
}

}  // namespace tesmari::engine::process
