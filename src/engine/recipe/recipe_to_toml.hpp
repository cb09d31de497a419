#pragma once
// The one writer of recipe text. Its output is hashed into the recipe fingerprint (the
// key of the VRAM cache), so it is fixed byte for byte: changing it re-keys every cache
// entry.

#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The recipe file text of `recipe`, for example:
//
//   inherits = "base"
//   backend = "vllm"
//   model = "org/name"
//   caps = ["vision"]
//
//   [env]
//   CUDA_VISIBLE_DEVICES = "0"
//
//   [args]
//   download-dir = "D:\\models"
//   max-model-len = 32768
//
// Top-level keys in the order inherits, backend (the kind's written word), model,
// runtime, binary, image, caps, each present one written (backend and model always);
// then [env] and [env-prepend] sorted by name bytes and [args] in its own order, each
// after an empty line and only when not empty. Every line ends in "\n".
//
// The text always loads back: keys outside [A-Za-z0-9_-]+ are quoted; quoted texts
// escape backslash, quote, \n, \r, \t, and other control characters and DEL as \u00XX.
// Floats are written as fmt_toml_value writes them (an integral 2.0 as "2", which
// loads back as an Integer), except: NaN as "nan", an integral value of magnitude 2^63
// or more with ".0", and a value whose plain digits would be too long for the TOML
// reader in exponent form.
//
// `name`, `path`, `source_name` and `overrides_system` are not written.
std::string recipe_to_toml(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
