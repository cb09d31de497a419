#pragma once
// llama-server's single-dash flags and the long flags they stand for.

#include <optional>
#include <string_view>

namespace tesmari::engine::recipe {

// The long name (without its dashes) of one of llama-server's documented single-dash
// flags ("-c" gives "ctx-size", "-ngl" "n-gpu-layers"); nothing for any other word. The
// model flags "-m", "-hf", "-hfr" and "-hff" are read by the importer itself and are not
// listed.
std::optional<std::string_view> llama_server_long_flag(std::string_view short_flag);

}  // namespace tesmari::engine::recipe
