#include "daemon/server/music_audio_route.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "daemon/server/audio_content_type.hpp"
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

  net::Response fetch(const std::string& path, const net::Peer& peer) const {
    return fetch_target("/api/music/audio?path=" + percent_encode_component(path), peer);
  }

  net::Response fetch_target(std::string target, const net::Peer& peer) const {
    return test_support::run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
      net::Request request = test_support::make_request(co_await boost::asio::this_coro::executor,
                                                        "GET", target, {}, std::nullopt, peer);
      co_return co_await music_audio(shared, request);
    });
  }

  test_support::TempDir dir;
  SharedState shared = new_shared_state({}, log_buffer::LogBuffer::create(), std::nullopt);
};

std::string content_type(const net::Response& response) {
  return std::string(response.headers.get("content-type").value_or(""));
}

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
    const net::Response response = fetch(c.path, kRemotePeer);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(content_type(response), c.type) << c.path;
    EXPECT_EQ(test_support::body_text(response), c.bytes) << c.path;
  }
}

TEST_F(MusicAudioTest, AnswersTheSameNotFoundToEverythingElseFromAnotherMachine) {
  returned(dir / "song.mp3");
  for (const fs::path& path : {dir / "track.flac", dir / "album.mp3", dir / "missing.mp3",
                               fs::path("/etc/passwd"), fs::path("")}) {
    const net::Response response = fetch(path.string(), kRemotePeer);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(test_support::body_text(response), kNotFound) << path;
  }
}

TEST_F(MusicAudioTest, ServesALocalClientAnyAudioFileButNothingElse) {
  const net::Response flac = fetch((dir / "track.flac").string(), test_support::kLoopbackPeer);
  EXPECT_EQ(flac.status, 200);
  EXPECT_EQ(content_type(flac), "audio/flac");
  EXPECT_EQ(test_support::body_text(flac), "fLaC");
  // The resolved name counts: a link named like audio to another file is not served.
  for (const fs::path& path : {dir / "notes.txt", dir / "notes.mp3", dir / "LOUD.MP3",
                               dir / "album.mp3", dir / "missing.mp3", fs::path("/etc/passwd")}) {
    const net::Response response = fetch(path.string(), test_support::kLoopbackPeer);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(test_support::body_text(response), kNotFound) << path;
  }
  const net::Response no_path = fetch_target("/api/music/audio", test_support::kLoopbackPeer);
  EXPECT_EQ(no_path.status, 400);
  EXPECT_EQ(test_support::body_text(no_path),
            "Failed to deserialize query string: missing field `path`");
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
