#pragma once
// The content types of the audio files that the daemon serves, by file extension.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tesmari::daemon::server {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The audio type of `path` by its extension, compared exactly (".MP3" is no "mp3"):
// mp3 "audio/mpeg", wav "audio/wav", ogg and opus "audio/ogg", aac "audio/aac", flac
// "audio/flac". Nothing for any other extension, none, or one that is not valid UTF-8.
std::optional<std::string_view> audio_content_type(const std::filesystem::path& path);

}  // namespace tesmari::daemon::server
