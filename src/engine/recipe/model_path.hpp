#pragma once
// Paths as recipes write them: a leading "~" for the home directory, either slash as a
// separator, "." and ".." components. Neither function touches the file system.

#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

// `text` with a leading "~" replaced by the home directory (config::home_dir, read on
// every call) when the text is "~" alone or "~" followed by "/" or "\"; the separator
// stays as written ("~/m" -> "/home/ana/m"). Anything else ("~user/m", "a/~/m"), and
// every text while no home directory is known, comes back unchanged.
std::string expand_tilde(std::string_view text);

// The one form of a model text used to compare recipes: tilde-expanded, split at "/"
// and "\", "." components dropped, ".." removing the component before it (nothing at
// the start), joined with the platform separator below any drive, share or root.
// Letter case stays; links are not resolved.
std::string canonical_model_path(std::string_view model);

}  // namespace tesmari::engine::recipe
