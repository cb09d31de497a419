#pragma once
// A recipe's model named as a repository of the model hub ("org/name"), as opposed to a
// local path.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::hf::models {

// A repository id: two non-empty parts joined by one "/", each made of Unicode letters
// and digits, "-", "_" and "." and neither of them "." or "..".
struct HfModelRef {
  std::string id;
  friend bool operator==(const HfModelRef&, const HfModelRef&) = default;
};

// The repository a model text names, or nothing for a local path. The text is trimmed
// of Unicode white space; the hub's short host prefix ("hf.co/") and a ":tag" are
// dropped. A text is a local path when it is empty, starts with ".", "/", "\" or "~",
// holds a "\", does not split into exactly two parts, ends in a model-file extension
// (".gguf", ".safetensors", ".bin", ".oskrel", ".pt", ".pth", ".onnx"; case-sensitive),
// holds any other character, or names an existing file-system entry (relative to the
// working directory). The parts "." and ".." are refused so that an id never climbs out
// of a hub URL or cache folder.
std::optional<HfModelRef> parse_model_ref(std::string_view model);

}  // namespace tesmari::hf::models
