#pragma once
// The progress text of one back-end being stopped, shared between the stop sequence
// (writer) and the daemon state's status reports (readers).
//
// Safe for concurrent use: copies of a StopStatus share one text behind a mutex that
// is innermost and held only to copy or replace the text.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::engine::process {

inline constexpr std::string_view kStoppingSigint = "stopping (sigint)";
inline constexpr std::string_view kStoppingSigint2 = "stopping (sigint 2)";
inline constexpr std::string_view kKillingSigkill = "killing (sigkill)";
inline constexpr std::string_view kExited = "exited";

class StopStatus {
 public:
  explicit StopStatus(std::string_view first_text);

  std::string text() const;
  void set(std::string_view text) const;

 private:
  struct Shared {
    std::mutex mutex;
    std::string text;  // guarded by mutex
  };
  std::shared_ptr<Shared> shared_;
};

// Replaces the text of `status`; does nothing without a status.
void set_status(const std::optional<StopStatus>& status, std::string_view text);

}  // namespace tesmari::engine::process
