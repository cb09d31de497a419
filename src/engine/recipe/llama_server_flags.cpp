/*
 * Maps one single-dash flag to its long name by binary search in a table built at compile time.
 * The table holds pairs of flag and long name in byte order of the flag, and the lookup depends on
 * that order. A new entry therefore goes to its sorted place, not to the end. Nothing is changed
 * at run time, so the lookup needs no set-up call.
 */
#include "engine/recipe/llama_server_flags.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tesmari::engine::recipe {
namespace {

// From llama-server's own list of parameters. Where a flag has several long names, the
// one the recipe dialogue and the recipe facts use ("n-gpu-layers", "ctx-size",
// "parallel"), else the name that older builds know too.
constexpr auto kShortFlags = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"-C", "cpu-mask"},
    {"-Cb", "cpu-mask-batch"},
    {"-Cbd", "cpu-mask-batch-draft"},
    {"-Cd", "cpu-mask-draft"},
    {"-Cr", "cpu-range"},
    {"-Crb", "cpu-range-batch"},
    {"-Crd", "cpu-range-draft"},
    {"-a", "alias"},
    {"-ag", "agent"},
    {"-b", "batch-size"},
    {"-bs", "backend-sampling"},
    {"-c", "ctx-size"},
    {"-cb", "cont-batching"},
    {"-cl", "cache-list"},
    {"-cmoe", "cpu-moe"},
    {"-cmoed", "cpu-moe-draft"},
    {"-cms", "checkpoint-min-step"},
    {"-cram", "cache-ram"},
    {"-ctk", "cache-type-k"},
    {"-ctkd", "cache-type-k-draft"},
    {"-ctv", "cache-type-v"},
    {"-ctvd", "cache-type-v-draft"},
    {"-ctxcp", "ctx-checkpoints"},
    {"-dev", "device"},
    {"-devd", "device-draft"},
    {"-dr", "docker-repo"},
    {"-dt", "defrag-thold"},
    {"-e", "escape"},
    {"-fa", "flash-attn"},
    {"-fit", "fit"},
    {"-fitc", "fit-ctx"},
    {"-fitt", "fit-target"},
    {"-h", "help"},
    {"-hfd", "hf-repo-draft"},
    {"-hfrd", "hf-repo-draft"},
    {"-hft", "hf-token"},
    {"-j", "json-schema"},
    {"-jf", "json-schema-file"},
    {"-kvo", "kv-offload"},
    {"-kvu", "kv-unified"},
    {"-l", "logit-bias"},
    {"-lcd", "lookup-cache-dynamic"},
    {"-lcs", "lookup-cache-static"},
    {"-lm", "load-mode"},
    {"-lv", "verbosity"},
    {"-lzm", "lazy-mode"},
    {"-md", "model-draft"},
    {"-mg", "main-gpu"},
    {"-mm", "mmproj"},
    {"-mmdev", "mmproj-device"},
    {"-mmu", "mmproj-url"},
    {"-mu", "model-url"},
    {"-n", "n-predict"},
    {"-ncffn", "n-cpu-ffn"},
    {"-ncmoe", "n-cpu-moe"},
    {"-ncmoed", "n-cpu-moe-draft"},
    {"-ngl", "n-gpu-layers"},
    {"-ngld", "n-gpu-layers-draft"},
    {"-nkvo", "no-kv-offload"},
    {"-no-ag", "no-agent"},
    {"-no-kvu", "no-kv-unified"},
    {"-nocb", "no-cont-batching"},
    {"-np", "parallel"},
    {"-nr", "no-repack"},
    {"-ot", "override-tensor"},
    {"-otd", "override-tensor-draft"},
    {"-r", "reverse-prompt"},
    {"-rea", "reasoning"},
    {"-s", "seed"},
    {"-sm", "split-mode"},
    {"-sp", "special"},
    {"-sps", "slot-prompt-similarity"},
    {"-t", "threads"},
    {"-tb", "threads-batch"},
    {"-tbd", "threads-batch-draft"},
    {"-td", "threads-draft"},
    {"-to", "timeout"},
    {"-ts", "tensor-split"},
    {"-ub", "ubatch-size"},
    {"-v", "verbose"},
});

// Byte order puts capitals before small letters and "-" before letters, so "-Crd" comes before
// "-a" and "-no-kvu" before "-nocb". A misplaced entry stops the build here; at run time it could
// make the search miss flags that are in the table. Two equal flags in a row would still pass, and
// the lookup would then return the first.
static_assert(std::ranges::is_sorted(kShortFlags, {},
                                     &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::optional<std::string_view> llama_server_long_flag(std::string_view short_flag) {
  // The projection compares the flag of each pair alone, so the search needs no dummy pair.
  const auto found = std::ranges::lower_bound(
      kShortFlags, short_flag, {}, &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first flag not less than the word, which need not be equal to it: "-cm"
  // lands on "-cmoe" and is refused by the second test, while "-z" runs past the last entry and
  // must not be dereferenced.
  if (found == kShortFlags.end() || found->first != short_flag) return std::nullopt;
  // The view points into a string literal, so it stays valid after the call.
  return found->second;
}

}  // namespace tesmari::engine::recipe
