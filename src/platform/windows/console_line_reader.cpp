#include "platform/windows/console_line_reader.hpp"

#include <array>

#include "platform/windows/wide_text.hpp"

namespace tesmari::platform {
namespace {

constexpr std::wstring_view kLineEndOrStop = L"\n\x1a\x04";
constexpr std::size_t kReadUnits = 1024;

}  // namespace

std::optional<std::string> ConsoleLineReader::next_line() {
  while (true) {
    const std::size_t at = pending_.find_first_of(kLineEndOrStop);
    if (at != std::wstring::npos && pending_[at] == L'\n') {
      std::wstring_view line(pending_.data(), at);
      if (line.ends_with(L'\r')) line.remove_suffix(1);
      std::string text = narrow_wtf8(line) + '\n';
      pending_.erase(0, at + 1);
      return text;
    }
    if (at != std::wstring::npos) {
      // Ctrl-Z or Ctrl-D: whatever follows it is dropped with the rest of the input.
      pending_.resize(at);
      ended_ = true;
    }
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      std::string text = narrow_wtf8(pending_);
      pending_.clear();
      return text;
    }
    std::array<wchar_t, kReadUnits> buffer;
    const std::size_t read = read_(buffer.data(), buffer.size());
    if (read == 0) {
      ended_ = true;
    } else {
      pending_.append(buffer.data(), read);
    }
  }
}

}  // namespace tesmari::platform
