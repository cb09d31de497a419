#include "engine/process/stop_status.hpp"

namespace tesmari::engine::process {

StopStatus::StopStatus(std::string_view first_text) : shared_(std::make_shared<Shared>()) {
  shared_->text = first_text;
}

std::string StopStatus::text() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->text;
}

void StopStatus::set(std::string_view text) const {
  std::string copy(text);
  std::lock_guard lock(shared_->mutex);
  shared_->text.swap(copy);
}

void set_status(const std::optional<StopStatus>& status, std::string_view text) {
  if (status) status->set(text);
}

}  // namespace tesmari::engine::process
