/*
 * Takes a request through a fixed order of steps: resolve the path, decide whether this client may
 * have the file, take a sending slot, open the file, and hand file and slot to the stream. File
 * system work goes to the route pool, and an empty result from there means that the client has
 * gone.
 */
#include "daemon/server/music_audio_route.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "daemon/server/audio_content_type.hpp"
#include "daemon/server/audio_file_stream.hpp"
#include "daemon/server/client_left.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/request_asker.hpp"
#include "daemon/server/requests.hpp"
#include "net/extract.hpp"
#include "platform/file_system.hpp"
#include "platform/regular_file.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

// The regular file that `path` names, resolved; nothing when it does not exist, cannot
// be resolved or is no regular file.
std::optional<std::filesystem::path> resolved_regular_file(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = platform::canonical(util::utf8_path(path), error);
  // Both calls report through `error` instead of throwing. The type is asked of the resolved path,
  // so a link to a directory is refused like the directory itself.
  if (error || !std::filesystem::is_regular_file(platform::status(resolved, error))) {
    return std::nullopt;
  }
  return resolved;
}

bool may_serve(const SharedState& shared, const net::Peer& peer,
               const std::filesystem::path& file) {
  // The extension is judged on the resolved path, so a link named like an audio file does not pass
  // if its target has another extension. Clients that are not on loopback depend on the set alone.
  if (peer.loopback && audio_content_type(file)) return true;
  return shared.read()->returned_audio_files.contains(file);
}

}  // namespace

boost::asio::awaitable<net::Response> music_audio(SharedState shared,
                                                  util::async::AsyncSemaphore& slots,
                                                  net::Request& request) {
  auto query = net::query<AudioQuery>(request);
  if (!query) co_return std::move(query.error());
  // The file is looked at, opened and read on the route pool; not at all for a client that
  // has gone before its turn.
  const std::shared_ptr<util::async::BlockingPool> files = shared.work().routes;
  const auto file = co_await files->run_for(
      asker_of(request), [&query] { return resolved_regular_file(query->path); });
  if (!file) co_return client_left(kTarget, request);
  if (!*file || !may_serve(shared, request.peer(), **file)) {
    co_return net::error_response(404, kAudioNotFound);
  }
  // Taken after the 404 checks, so a refused path uses no slot. On success the permit moves into
  // the stream; on the early returns below it ends with this coroutine.
  std::optional<util::async::AsyncSemaphore::Permit> slot = slots.try_acquire();
  if (!slot) co_return net::error_response(503, kAudioBusy);
  auto opened = co_await files->run_for(asker_of(request),
                                        [&file] { return platform::open_regular_file(**file); });
  if (!opened) co_return client_left(kTarget, request);
  if (!*opened) co_return net::error_response(500, opened->error().message());
  net::Headers headers;
  headers.append("content-type", std::string(audio_content_type(**file).value_or(kOctetStream)));
  // The size must be read before the opened file is moved into the stream.
  headers.append("content-length", std::to_string((*opened)->size()));
  co_return net::stream_response(
      200, std::move(headers),
      audio_file_stream(std::move(**opened), files, lane_of(request), std::move(*slot)));
}

}  // namespace tesmari::daemon::server
