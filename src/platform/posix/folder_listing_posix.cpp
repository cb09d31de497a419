#include "platform/folder_listing.hpp"

namespace tesmari::platform {
namespace fs = std::filesystem;

std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code time_ec;
    const fs::file_time_type written = it->last_write_time(time_ec);
    entries.push_back({it->path().filename(), time_ec ? fs::file_time_type::min() : written});
  }
  if (ec) return std::unexpected(ec);
  return entries;
}

}  // namespace tesmari::platform
