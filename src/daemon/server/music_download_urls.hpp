#pragma once
// The download links of a finished music task: every produced file of the task's result
// gets a link into the daemon's audio route.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmari::daemon::server {

// `text` as one URL component: ASCII letters, digits, "-", ".", "_" and "~" stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// For each element of the array `result` that is an object with a string "file", sets
// "download_url" to "/api/music/audio?path=" and the encoded file, replacing an earlier
// one. A result that is not an array, and the other elements, are left as they are.
void music_download_urls(nlohmann::json& result);

// The "file" strings that music_download_urls links, in element order.
std::vector<std::string> music_result_files(const nlohmann::json& result);

}  // namespace tesmari::daemon::server
