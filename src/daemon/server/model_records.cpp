/*
 * The key is the path's text, with no file system access here.
 */
#include "daemon/server/model_records.hpp"

#include "util/path_text.hpp"

namespace tesmari::daemon::server {

std::string model_key(const std::filesystem::path& recipe_path) {
  return util::path_text(recipe_path);
}

}  // namespace tesmari::daemon::server
