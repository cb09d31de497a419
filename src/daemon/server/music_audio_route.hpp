#pragma once
// GET "/api/music/audio": sends one local audio file named by the query's "path".
//
// The daemon listens on every interface behind permissive CORS, so the route must not
// hand out arbitrary files: it sends a file only when its resolved path is one that this
// daemon run returned in a music task's "download_url" (ReturnedAudioFiles), or when the
// client is on the loopback interface and the file has an audio extension. Every other
// request, and a path that does not exist or names no regular file, gets the same 404,
// so the route cannot be used to probe the file system either.

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// The largest audio file sent; a larger one is answered with 500.
inline constexpr std::size_t kMaxAudioFileBytes = std::size_t{1} << 30;

inline constexpr std::string_view kAudioNotFound = "Audio file not found";

// Reads the AudioQuery (a query without "path" gets the extractor's 400), resolves the
// path (links, "." and "..") and answers 200 with the file's bytes and the content type
// of its resolved extension (audio_content_type.hpp, else "application/octet-stream"),
// 404 kAudioNotFound, or 500 with the read error's text. The file system is touched on
// a pool thread, never on the caller's I/O thread.
boost::asio::awaitable<net::Response> music_audio(SharedState shared, net::Request& request);

}  // namespace tesmari::daemon::server
