#include "daemon/server/returned_audio_files.hpp"

#include <utility>

namespace tesmari::daemon::server {

void ReturnedAudioFiles::add(std::filesystem::path canonical) {
  files_.insert(std::move(canonical));
}

bool ReturnedAudioFiles::contains(const std::filesystem::path& canonical) const {
  return files_.contains(canonical);
}

}  // namespace tesmari::daemon::server
