#include "daemon/server/music_download_urls.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmari::daemon::server {
namespace {

using nlohmann::json;

TEST(MusicDownloadUrls, EncodesEveryByteButTheUnreservedOnesInUpperCaseHex) {
  EXPECT_EQ(percent_encode_component("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode_component("/tmp/m/a b\\c:.mp3"), "%2Ftmp%2Fm%2Fa%20b%5Cc%3A.mp3");
  EXPECT_EQ(percent_encode_component("%+&=?#\xC3\xA9\x7F"), "%25%2B%26%3D%3F%23%C3%A9%7F");
}

TEST(MusicDownloadUrls, LinksOnlyObjectElementsOfAnArrayThatHoldAStringFile) {
  json result = json::parse(R"([{"file":"/a.wav","download_url":"x"},{"file":1},{"f":"/b"},"/c"])");
  music_download_urls(result);
  EXPECT_EQ(result,
            json::parse(R"([{"file":"/a.wav","download_url":"/api/music/audio?path=%2Fa.wav"},
                                    {"file":1},{"f":"/b"},"/c"])"));
  EXPECT_EQ(music_result_files(result), std::vector<std::string>{"/a.wav"});

  json single = json::parse(R"({"file":"/a.wav"})");
  music_download_urls(single);
  EXPECT_EQ(single, json::parse(R"({"file":"/a.wav"})"));
  EXPECT_TRUE(music_result_files(single).empty());
}

}  // namespace
}  // namespace tesmari::daemon::server
