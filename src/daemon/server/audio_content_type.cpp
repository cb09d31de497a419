/*
 * Looks up an audio file's content type in a small fixed table by its extension.
 */
#include "daemon/server/audio_content_type.hpp"

#include <array>
#include <utility>

#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

// The keys carry the dot because path::extension() returns it: "a.b.mp3" gives ".mp3".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAudioTypes = {{
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".aac", "audio/aac"},
    {".flac", "audio/flac"},
}};

}  // namespace

std::optional<std::string_view> audio_content_type(const std::filesystem::path& path) {
  // A file named just ".mp3" has an empty extension by the standard's rule, so it matches no row.
  const std::optional<std::string> extension = util::path_utf8(path.extension());
  if (!extension) return std::nullopt;
  for (const auto& [known, type] : kAudioTypes) {
    if (*extension == known) return type;
  }
  return std::nullopt;
}

}  // namespace tesmari::daemon::server
