/*
 * Streams an open audio file as an answer body. Each pull computes the next piece's size from the
 * bytes left, reads it as one job on the blocking pool and hands it on, until the announced length
 * has been sent.
 */
#include "daemon/server/audio_file_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace tesmari::daemon::server {
namespace {

class AudioFileStream final : public net::BodyStream {
 public:
  AudioFileStream(platform::RegularFileReader file,
                  std::shared_ptr<util::async::BlockingPool> reader,
                  util::async::BlockingPool::Lane lane, util::async::AsyncSemaphore::Permit slot)
      : slot_(std::move(slot)),
        file_(std::move(file)),
        left_(file_.size()),
        reader_(std::move(reader)),
        lane_(lane) {}

  boost::asio::awaitable<net::BodyPull> next() override {
    if (left_ == 0) co_return std::nullopt;
    // A file of 600 KiB goes out as 256, 256 and 88 KiB; the pull after that ends the body. An
    // empty file ends at the first pull, without a job.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kAudioPieceBytes));
    std::expected<std::string, std::error_code> piece =
        co_await reader_->run(lane_, [this, want] { return read_piece(want); });
    if (!piece) co_return std::unexpected("cannot read the audio file: " + piece.error().message());
    // Ending quietly here would pass off a cut file as complete.
    if (piece->size() < want) co_return std::unexpected("the audio file got shorter while sent");
    left_ -= piece->size();
    co_return std::move(*piece);
  }

 private:
  // Runs on the reader's thread.
  std::expected<std::string, std::error_code> read_piece(std::size_t want) {
    std::string bytes;
    std::error_code error;
    // Filled straight from the file, without clearing the piece first.
    bytes.resize_and_overwrite(want, [&](char* data, std::size_t size) -> std::size_t {
      // The callback can return only a length, so the error leaves through the outer variable and
      // the string is cut to 0 bytes.
      const auto got = file_.read({data, size});
      if (!got) error = got.error();
      return got.value_or(0);
    });
    if (error) return std::unexpected(error);
    return bytes;
  }

  // Destroyed in reverse order: the file closes, then the slot goes back.
  util::async::AsyncSemaphore::Permit slot_;
  platform::RegularFileReader file_;
  std::uint64_t left_;  // bytes still to send
  std::shared_ptr<util::async::BlockingPool> reader_;
  util::async::BlockingPool::Lane lane_;
};

}  // namespace

std::unique_ptr<net::BodyStream> audio_file_stream(
    platform::RegularFileReader file, std::shared_ptr<util::async::BlockingPool> reader,
    util::async::BlockingPool::Lane lane, util::async::AsyncSemaphore::Permit slot) {
  return std::make_unique<AudioFileStream>(std::move(file), std::move(reader), lane,
                                           std::move(slot));
}

}  // namespace tesmari::daemon::server
