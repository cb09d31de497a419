#pragma once
// A mutex held for a change that may warn: the warnings the change gathers are logged once the
// mutex is released, so that nobody else who needs the mutex waits for the log (a slow
// terminal, a full disk). The warnings are gathered where the guarded state keeps them, so
// that any function the change calls may add one.
//
//   WarnAfterUnlock change(state.mutex, state.warnings, "tesmari::net::server");
//   state.warnings.push_back(...);  // REQUIRES: the mutex held

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log.hpp"

namespace tesmari::util {

class WarnAfterUnlock {
 public:
  WarnAfterUnlock(std::mutex& mutex, std::vector<std::string>& warnings, std::string_view target)
      : lock_(mutex), warnings_(warnings), target_(target) {}
  ~WarnAfterUnlock() {
    std::vector<std::string> gathered = std::exchange(warnings_, {});
    lock_.unlock();
    for (const std::string& warning : gathered) log::warn(target_, "{}", warning);
  }
  WarnAfterUnlock(const WarnAfterUnlock&) = delete;
  WarnAfterUnlock& operator=(const WarnAfterUnlock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  std::vector<std::string>& warnings_;
  std::string_view target_;
};

}  // namespace tesmari::util
