#include "platform/windows/console_writer.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on:
#include <io.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace tesmari::platform {
namespace {

// Older consoles refuse one large write; pieces of this size pass everywhere.
constexpr std::size_t kPieceUnits = 8192;

}  // namespace

bool ConsoleWriter::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  const std::wstring wide = widen(assembler_.take(text));
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), kPieceUnits);
    // A surrogate pair stays in one piece.
    if (piece < rest.size() && is_high_surrogate(rest[piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console_, rest.data(), static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
  }
  return true;
}

ConsoleWriter* console_writer(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  // One writer per console handle, kept for the life of the process: a held sequence
  // belongs to the handle it was written to, and writers may be in use until the end.
  static std::mutex mutex;
  static auto* const writers = new std::map<HANDLE, ConsoleWriter>();
  std::lock_guard lock(mutex);
  return &writers->try_emplace(handle, handle).first->second;
}

}  // namespace tesmari::platform
