#include "daemon/server/music_audio_route.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/audio_content_type.hpp"
#include "daemon/server/audio_file_stream.hpp"
#include "daemon/server/music_download_urls.hpp"
#include "support/net_testing.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

namespace fs = std::filesystem;

const net::Peer kRemotePeer{"192.168.1.9", 50000, false};
constexpr const char* kNotFound = R"({"error":"Audio file not found"})";

class MusicAudioTest : public testing::Test {
 protected:
  MusicAudioTest() {
    dir.write("song.mp3", "ID3 song");
    dir.write("LOUD.MP3", "ID3 loud");
    dir.write("notes.txt", "notes");
    dir.write("track.flac", "fLaC");
    dir.make_dir("album.mp3");
    fs::create_symlink(dir / "notes.txt", dir / "notes.mp3");
  }

  // Enters `file` as handed out in a download link.
  void returned(const fs::path& file) const {
    shared.write()->returned_audio_files.add(fs::canonical(file));
  }

  struct Fetched {
    std::uint16_t status = 0;
    std::string content_type;
    std::string content_length;
    std::string body;
  };

  // The answer to a request for `path`, its body pulled to its end.
  Fetched fetch(const std::string& path, const net::Peer& peer) {
    return fetch_target(target_of(path), peer);
  }

  Fetched fetch_target(std::string target, const net::Peer& peer) {
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<Fetched> {
      net::Response response = co_await answer(std::move(target), peer);
      std::string body = co_await test_support::pulled_body_text(response);
      co_return Fetched{
          response.status, std::string(response.headers.get("content-type").value_or("")),
          std::string(response.headers.get("content-length").value_or("")), std::move(body)};
    });
  }

  // The answer to a request for `path`, its body not pulled yet.
  net::Response unpulled(const fs::path& path) {
    return test_support::run_on_this_thread(
        [&] { return answer(target_of(path.string()), test_support::kLoopbackPeer); });
  }

  static std::string target_of(const std::string& path) {
    return "/api/music/audio?path=" + percent_encode_component(path);
  }

  boost::asio::awaitable<net::Response> answer(std::string target, net::Peer peer) {
    net::Request request =
        test_support::make_request(co_await boost::asio::this_coro::executor, "GET",
                                   std::move(target), {}, std::nullopt, std::move(peer));
    co_return co_await music_audio(shared, slots, request);
  }

  test_support::TempDir dir;
  SharedState shared = new_shared_state({}, log_buffer::LogBuffer::create(), std::nullopt);
  util::async::AsyncSemaphore slots{kConcurrentAudioAnswers};
};

TEST_F(MusicAudioTest, ServesReturnedFilesToAnyClientWithTheTypeOfTheirExactExtension) {
  returned(dir / "song.mp3");
  returned(dir / "LOUD.MP3");
  returned(dir / "notes.txt");
  const struct {
    std::string path;
    std::string type;
    std::string bytes;
  } cases[] = {
      {(dir / "song.mp3").string(), "audio/mpeg", "ID3 song"},
      {(dir / "album.mp3" / ".." / "song.mp3").string(), "audio/mpeg", "ID3 song"},
      {(dir / "LOUD.MP3").string(), "application/octet-stream", "ID3 loud"},
      {(dir / "notes.txt").string(), "application/octet-stream", "notes"},
  };
  for (const auto& c : cases) {
    const Fetched fetched = fetch(c.path, kRemotePeer);
    EXPECT_EQ(fetched.status, 200) << c.path;
    EXPECT_EQ(fetched.content_type, c.type) << c.path;
    EXPECT_EQ(fetched.content_length, std::to_string(c.bytes.size())) << c.path;
    EXPECT_EQ(fetched.body, c.bytes) << c.path;
  }
}

TEST_F(MusicAudioTest, AnswersTheSameNotFoundToEverythingElseFromAnotherMachine) {
  returned(dir / "song.mp3");
  for (const fs::path& path : {dir / "track.flac", dir / "album.mp3", dir / "missing.mp3",
                               fs::path("/etc/passwd"), fs::path("")}) {
    const Fetched fetched = fetch(path.string(), kRemotePeer);
    EXPECT_EQ(fetched.status, 404) << path;
    EXPECT_EQ(fetched.body, kNotFound) << path;
  }
}

TEST_F(MusicAudioTest, ServesALocalClientAnyAudioFileButNothingElse) {
  const Fetched flac = fetch((dir / "track.flac").string(), test_support::kLoopbackPeer);
  EXPECT_EQ(flac.status, 200);
  EXPECT_EQ(flac.content_type, "audio/flac");
  EXPECT_EQ(flac.body, "fLaC");
  // The resolved name counts: a link named like audio to another file is not served.
  for (const fs::path& path : {dir / "notes.txt", dir / "notes.mp3", dir / "LOUD.MP3",
                               dir / "album.mp3", dir / "missing.mp3", fs::path("/etc/passwd")}) {
    const Fetched fetched = fetch(path.string(), test_support::kLoopbackPeer);
    EXPECT_EQ(fetched.status, 404) << path;
    EXPECT_EQ(fetched.body, kNotFound) << path;
  }
  const Fetched no_path = fetch_target("/api/music/audio", test_support::kLoopbackPeer);
  EXPECT_EQ(no_path.status, 400);
  EXPECT_EQ(no_path.body, "Failed to deserialize query string: missing field `path`");
}

// A file of several pieces arrives whole; one that gets shorter after its length was
// announced cuts the answer off instead of ending it short of that length.
TEST_F(MusicAudioTest, StreamsTheFileInPiecesAndFailsWhenItShrinks) {
  std::string bytes(kAudioPieceBytes * 2 + 777, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const fs::path long_song = dir.write("long.wav", bytes);
  const Fetched whole = fetch(long_song.string(), test_support::kLoopbackPeer);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "audio/wav");
  EXPECT_EQ(whole.content_length, std::to_string(bytes.size()));
  EXPECT_TRUE(whole.body == bytes);

  net::Response shrinking = unpulled(long_song);
  fs::resize_file(long_song, kAudioPieceBytes + 1);
  const std::string cut =
      test_support::run_on_this_thread([&] { return test_support::pulled_body_text(shrinking); });
  EXPECT_TRUE(cut ==
              bytes.substr(0, kAudioPieceBytes) + "<error: the audio file got shorter while sent>");
}

// Each answer holds a slot until its body is destroyed; with every slot taken the next
// request is refused, and a 404 takes none.
TEST_F(MusicAudioTest, RefusesWith503WhileEverySlotIsSending) {
  std::vector<net::Response> sending;
  for (std::size_t i = 0; i < kConcurrentAudioAnswers; ++i) {
    sending.push_back(unpulled(dir / "track.flac"));
    ASSERT_EQ(sending.back().status, 200);
  }
  EXPECT_EQ(unpulled(dir / "missing.mp3").status, 404);
  const Fetched refused = fetch((dir / "track.flac").string(), test_support::kLoopbackPeer);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, nlohmann::json({{"error", kAudioBusy}}).dump());

  sending.pop_back();
  EXPECT_EQ(fetch((dir / "track.flac").string(), test_support::kLoopbackPeer).body, "fLaC");
}

TEST(AudioContentType, NamesEachAudioExtensionExactly) {
  const struct {
    const char* file;
    std::optional<std::string_view> type;
  } cases[] = {
      {"a.mp3", "audio/mpeg"},   {"a.wav", "audio/wav"}, {"a.ogg", "audio/ogg"},
      {"a.opus", "audio/ogg"},   {"a.aac", "audio/aac"}, {"a.flac", "audio/flac"},
      {"a.Wav", std::nullopt},   {"mp3", std::nullopt},  {"a.mp3.txt", std::nullopt},
      {"a.m\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(audio_content_type(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace tesmari::daemon::server
