// The configuration file: the config.toml reader, and the line edit that persists a
// run-time switch into that text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/switches.hpp"
#include "config/toml_config.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmari;
  const std::string_view text = fuzz::as_text(data, size);
  (void)config::parse_toml_config(text);

  const bool value = size % 2 == 0;
  for (const std::string_view key : {"auto_load", "auto_evict", "verbose"}) {
    (void)config::parse_toml_config(config::edit_daemon_bool(text, key, value));
  }
  return 0;
}
