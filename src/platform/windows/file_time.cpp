/*
 * Joins the two halves of a FILETIME into one tick count, rebases it from 1601 to 1970 and
 * converts it from the system clock to the file clock.
 */
#include "platform/windows/file_time.hpp"

#include <chrono>
#include <cstdint>

namespace tesmari::platform {
namespace fs = std::filesystem;

fs::file_time_type file_time(const FILETIME& time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  constexpr std::uint64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  constexpr std::uint64_t kTicksIn200Years = 200ULL * 366 * 24 * 3600 * 10'000'000;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The first test also guards the unsigned subtraction in the second, which would wrap for an
  // earlier time.
  if (ticks < kTicksFrom1601To1970 || ticks - kTicksFrom1601To1970 > kTicksIn200Years) {
    return fs::file_time_type::min();
  }
  const std::chrono::sys_time<Ticks> written(
      Ticks(static_cast<std::int64_t>(ticks - kTicksFrom1601To1970)));
  return std::chrono::time_point_cast<fs::file_time_type::duration>(
      fs::file_time_type::clock::from_sys(written));
}

}  // namespace tesmari::platform
