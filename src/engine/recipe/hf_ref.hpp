#pragma once
// Models written as model-hub short references: "hf.co/org/repo" or
// "hf.co/org/repo:TAG", where the tag names a model file of the repository.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

// The model hub's short host prefix that a reference starts with; the command import
// writes it in front of a hub repository.
inline constexpr std::string_view kHfShortPrefix = "hf.co/";

struct HfRef {
  std::string repo;                // "org/repo"
  std::optional<std::string> tag;  // present (possibly empty) after a ":"
  friend bool operator==(const HfRef&, const HfRef&) = default;
};

// The reference of a model text that starts with kHfShortPrefix (exact bytes), else
// nothing. The rest splits at its last ":" when the part before it holds a "/"
// ("org/repo:Q4_K_M" -> org/repo, tag Q4_K_M); otherwise the whole rest is the
// repository without a tag ("repo:tag" stays whole).
std::optional<HfRef> parse_hf_ref(std::string_view model);

}  // namespace tesmari::engine::recipe
