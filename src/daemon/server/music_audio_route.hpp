#pragma once
// GET "/api/music/audio": sends one local audio file named by the query's "path".
//
// The daemon listens on every interface behind permissive CORS, so the route must not
// hand out arbitrary files: it sends a file only when its resolved path is one that this
// daemon run returned in a music task's "download_url" (ReturnedAudioFiles), or when the
// client is on the loopback interface and the file has an audio extension. Every other
// request, and a path that does not exist or names no regular file, gets the same 404,
// so the route cannot be used to probe the file system either.
//
// Files are streamed (audio_file_stream.hpp), and at most kConcurrentAudioAnswers of them
// at once. A further request is refused with 503 rather than queued: an answer holds its
// slot for as long as its client takes to read the file, which has no bound (streamed
// answers never time out), so a queued request could wait without end and without a sign
// of why, while the refusal costs nothing to hold and tells the client to come back.

#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "util/async/async_semaphore.hpp"

namespace tesmari::daemon::server {

// The audio answers being sent at once; the slots of music_audio.
inline constexpr std::size_t kConcurrentAudioAnswers = 8;

inline constexpr std::string_view kAudioNotFound = "Audio file not found";
inline constexpr std::string_view kAudioBusy =
    "too many audio files are being sent at once; try again when one has finished";

// Reads the AudioQuery (a query without "path" gets the extractor's 400), resolves the
// path (links, "." and "..") and answers 200 with the file's bytes, its size as
// "content-length" and the content type of its resolved extension (audio_content_type.hpp,
// else "application/octet-stream"); or 404 kAudioNotFound, 503 kAudioBusy when no slot of
// `slots` is free, or 500 with the error's text when the file cannot be opened. The file
// system is touched on a pool thread, never on the caller's I/O thread.
boost::asio::awaitable<net::Response> music_audio(SharedState shared,
                                                  util::async::AsyncSemaphore& slots,
                                                  net::Request& request);

}  // namespace tesmari::daemon::server
