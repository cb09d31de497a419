#pragma once
// The body of an audio answer: one open file sent piece by piece, so that a request holds
// at most one piece of it in memory however large the file is and however slowly the
// client reads. The server pulls the next piece only when the last one has been taken
// (HTTP/1.1: written to the socket; HTTP/2: within the stream's output cap), and destroys
// the stream, which closes the file, when the client goes away.

#include <cstddef>
#include <memory>

#include "net/response.hpp"
#include "platform/regular_file.hpp"
#include "util/async/async_semaphore.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// The most bytes read from the file for one pull.
inline constexpr std::size_t kAudioPieceBytes = 256 * 1024;

// Sends the file's first `file.size()` bytes (the length announced when it was opened) and
// ends; a file that ends before that fails the answer, so that the client sees it cut
// off. Each piece is read on `reader`, in `lane` (one job per piece, so that a client that
// reads slowly holds no thread), never on the I/O thread. `slot` is held until the stream
// is destroyed.
std::unique_ptr<net::BodyStream> audio_file_stream(
    platform::RegularFileReader file, std::shared_ptr<util::async::BlockingPool> reader,
    util::async::BlockingPool::Lane lane, util::async::AsyncSemaphore::Permit slot);

}  // namespace tesmari::daemon::server
