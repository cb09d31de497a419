#include "daemon/server/music_audio_route.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "daemon/server/audio_content_type.hpp"
#include "daemon/server/requests.hpp"
#include "net/extract.hpp"
#include "platform/regular_file.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

// The regular file that `path` names, resolved; nothing when it does not exist, cannot
// be resolved or is no regular file.
std::optional<std::filesystem::path> resolved_regular_file(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(util::utf8_path(path), error);
  if (error || !std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
  return resolved;
}

bool may_serve(const SharedState& shared, const net::Peer& peer,
               const std::filesystem::path& file) {
  if (peer.loopback && audio_content_type(file)) return true;
  return shared.read()->returned_audio_files.contains(file);
}

std::string read_error_text(const std::error_code& error) {
  if (error == platform::make_error_code(platform::RegularFileError::too_large)) {
    return fmt::format("audio file is larger than {} MiB", kMaxAudioFileBytes >> 20);
  }
  return error.message();
}

}  // namespace

boost::asio::awaitable<net::Response> music_audio(SharedState shared, net::Request& request) {
  auto query = net::query<AudioQuery>(request);
  if (!query) co_return std::move(query.error());
  util::async::BlockingPool pool(1);
  const std::optional<std::filesystem::path> file =
      co_await pool.run([&query] { return resolved_regular_file(query->path); });
  if (!file || !may_serve(shared, request.peer(), *file)) {
    co_return net::error_response(404, kAudioNotFound);
  }
  auto bytes =
      co_await pool.run([&file] { return platform::read_regular_file(*file, kMaxAudioFileBytes); });
  if (!bytes) co_return net::error_response(500, read_error_text(bytes.error()));
  net::Response response{.status = 200, .headers = {}, .body = std::move(*bytes)};
  response.headers.append("content-type",
                          std::string(audio_content_type(*file).value_or(kOctetStream)));
  co_return response;
}

}  // namespace tesmari::daemon::server
