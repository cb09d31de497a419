#pragma once
// The GPU memory each recipe needed when it was last loaded, by recipe fingerprint,
// mirrored in "vram_cache.json" in the user configuration folder so that it survives
// restarts.
//
// Not synchronised: the daemon state owns the cache and guards it with its lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace tesmari::daemon::server {

inline constexpr std::string_view kVramCacheFileName = "vram_cache.json";

struct VramCacheEntry {
  std::string recipe_name;  // for people reading the file; lookups go by fingerprint
  std::uint64_t vram_mb = 0;
  std::uint64_t updated_at = 0;  // Unix seconds

  bool operator==(const VramCacheEntry&) const = default;
};

struct VramCache {
  // Fingerprint (64 lower-case hexadecimal digits) to entry. Written in this order;
  // readers of the file must not depend on any order.
  std::map<std::string, VramCacheEntry> entries;

  // The cache of `config_dir`'s file; empty, silently, without a folder, without a
  // file, or when the file is unreadable or malformed in any part.
  static VramCache load(const std::optional<std::filesystem::path>& config_dir);

  // Inserts or replaces the entry of `fingerprint`, stamped with the current time.
  void record(const std::string& fingerprint, const std::string& recipe_name,
              std::uint64_t vram_mb);

  // Creates `config_dir` when missing and replaces the file with the whole cache
  // (through a temporary file, so a failed write leaves the old file). Without a folder
  // nothing is written and the result is success.
  std::expected<void, std::error_code> save(
      const std::optional<std::filesystem::path>& config_dir) const;

  // The file's text: two-space indentation, members in the order recipe_name, vram_mb,
  // updated_at, no line feed after the final brace.
  std::string to_json() const;
};

}  // namespace tesmari::daemon::server
