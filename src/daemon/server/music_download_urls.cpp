/*
 * Finds the file names in a music result and either adds a download link beside each or collects
 * them. Both functions share one walk, so they agree on which elements count, and a result of
 * another shape is left alone without an error.
 */
#include "daemon/server/music_download_urls.hpp"

#include <nlohmann/json.hpp>

namespace tesmari::daemon::server {
namespace {

constexpr std::string_view kAudioRoute = "/api/music/audio?path=";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Calls `visit(element, file)` for each object element of an array `result` whose "file"
// is a string.
template <typename Json, typename Visit>
void for_each_result_file(Json& result, Visit visit) {
  if (!result.is_array()) return;
  for (auto& element : result) {
    if (!element.is_object()) continue;
    const auto file = element.find("file");
    if (file == element.end() || !file->is_string()) continue;
    visit(element, file->template get_ref<const std::string&>());
  }
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Works byte by byte, so a space becomes "%20" and the two UTF-8 bytes of "é" become "%C3%A9". A
  // "/" is encoded too. The cast to unsigned keeps bytes from 0x80 up from giving a negative index
  // into kHex.
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c)) {
      encoded += byte;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

void music_download_urls(nlohmann::json& result) {
  for_each_result_file(result, [](nlohmann::json& element, const std::string& file) {
    std::string url(kAudioRoute);
    url += percent_encode_component(file);
    // `file` refers into this element, so the link is finished before the element is changed. An
    // existing "download_url" is overwritten.
    element["download_url"] = std::move(url);
  });
}

std::vector<std::string> music_result_files(const nlohmann::json& result) {
  std::vector<std::string> files;
  for_each_result_file(
      result, [&files](const nlohmann::json&, const std::string& file) { files.push_back(file); });
  return files;
}

}  // namespace tesmari::daemon::server
