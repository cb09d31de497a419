#pragma once
// The audio files that this daemon run has handed out in a music task's "download_url":
// the files that the audio route serves to any client.
//
// Threading: lives in DaemonState and is only touched under the state lock.

#include <filesystem>
#include <set>

namespace tesmari::daemon::server {

class ReturnedAudioFiles {
 public:
  // `canonical`: the file's path with links, "." and ".." resolved.
  void add(std::filesystem::path canonical);
  bool contains(const std::filesystem::path& canonical) const;

 private:
  std::set<std::filesystem::path> files_;
};

}  // namespace tesmari::daemon::server
