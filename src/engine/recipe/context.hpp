#pragma once
// The context a recipe configures its back-end for, in tokens: as a whole and per request
// slot. Only Integer arguments count; a context written as text is not read.

#include <cstdint>
#include <optional>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The Integer of the first of "context", "max-model-len", "context-length", "ctx-size",
// "c", "max-kv-size", "max-seq-len-override", "max-context", "max-seq-len"; else, for
// dunel, context_from_json_config; else, for ollama, OLLAMA_CONTEXT_LENGTH of the
// recipe's `env`; else nothing.
std::optional<std::int64_t> context_length(const Recipe& recipe);
// Whether context_length(recipe) reads a file (dunel's JSON configuration), so that its
// answer may change while the recipe stays the same.
bool context_length_reads_file(const Recipe& recipe);

// The context one request slot gets, by kind: the kind's own context argument (llama.cpp:
// "ctx-size" or "c" divided by a positive "parallel", only when it divides evenly; ollama:
// context_length; dunel: its arguments, then its JSON configuration). Nothing for kinds
// without such an argument (openvino, acestep, trtllm, unsloth-studio, kelvorn).
std::optional<std::int64_t> context_per_slot(const Recipe& recipe);

// The context named in the JSON configuration file of the text argument "config" ("~"
// expanded): the first positive integer member of "max_context", "context",
// "context_length", "max-context", "max_tokens" of the top-level object; else the value
// after "--context", "--ctx-size", "--max-context" or "--context-length" in its "args"
// array (a positive integer, or a text holding a positive signed decimal). Nothing when
// the file is missing, is no regular file, cannot be read or is not JSON.
std::optional<std::int64_t> context_from_json_config(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
