#pragma once
// The API key that an Unsloth Studio back-end prints at start: found in its output,
// kept in a slot for the health wait, the health route and the proxy, and masked in
// every line that reaches the log buffer (the daemon's logs are served over HTTP).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::engine::process {

// The fixed beginning of every key that Unsloth Studio prints.
inline constexpr std::string_view kApiKeyPrefix = "sk-unsloth-";

// One back-end's captured key. Safe for concurrent use: the mutex is innermost and held
// only to copy or replace the key.
class ApiKeySlot {
 public:
  std::optional<std::string> get() const;
  void set(std::string key);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> key_;  // guarded by mutex_
};

// Stores in `slot` the first word after the first "API Key:" of `line` that begins with
// kApiKeyPrefix; a line without such a word changes nothing.
void scrape_api_key(ApiKeySlot& slot, std::string_view line);

// `line` with every word that begins with kApiKeyPrefix cut to the prefix and its next
// four characters, followed by "…".
std::string mask_api_keys(std::string_view line);

}  // namespace tesmari::engine::process
