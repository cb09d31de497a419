#include "daemon/server/vram_cache.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"
#include "platform/regular_file.hpp"
#include "util/atomic_file.hpp"
#include "util/json_read.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Object nesting of the file: the top level, "entries", one entry.
constexpr int kTopLevel = 1;
constexpr int kEntryLevel = 3;

// Far more than the entries of every recipe a machine holds take (about 150 bytes each).
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Parses the file's text, refusing a member name given twice at the top level or inside
// one entry (fingerprints may repeat: the later entry wins).
std::optional<json> parse_strictly(const std::string& text) {
  std::vector<std::set<std::string>> seen_keys;
  bool duplicate = false;
  auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen_keys.emplace_back();
    if (event == json::parse_event_t::object_end) seen_keys.pop_back();
    if (event == json::parse_event_t::key && (depth == kTopLevel || depth == kEntryLevel)) {
      if (!seen_keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  auto doc = util::parse_json(text, check);
  if (!doc || duplicate) return std::nullopt;
  return doc;
}

std::optional<VramCacheEntry> entry_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("recipe_name");
  const auto vram = value.find("vram_mb");
  const auto updated = value.find("updated_at");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  if (vram == value.end() || !vram->is_number_unsigned()) return std::nullopt;
  if (updated != value.end() && !updated->is_number_unsigned()) return std::nullopt;
  return VramCacheEntry{name->get<std::string>(), vram->get<std::uint64_t>(),
                        updated == value.end() ? 0 : updated->get<std::uint64_t>()};
}

std::optional<VramCache> cache_from(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  VramCache cache;
  const auto entries = doc.find("entries");
  if (entries == doc.end()) return cache;
  if (!entries->is_object()) return std::nullopt;
  for (const auto& [fingerprint, value] : entries->items()) {
    auto entry = entry_from(value);
    if (!entry) return std::nullopt;
    cache.entries[fingerprint] = std::move(*entry);
  }
  return cache;
}

}  // namespace

VramCache VramCache::load(const std::optional<fs::path>& config_dir) {
  if (!config_dir) return {};
  auto text = platform::read_regular_file(*config_dir / kVramCacheFileName, kMaxFileBytes);
  if (!text) return {};
  auto doc = parse_strictly(*text);
  if (!doc) return {};
  return cache_from(*doc).value_or(VramCache{});
}

void VramCache::record(const std::string& fingerprint, const std::string& recipe_name,
                       std::uint64_t vram_mb) {
  entries[fingerprint] = VramCacheEntry{recipe_name, vram_mb, util::unix_seconds_now()};
}

std::string VramCache::to_json() const {
  nlohmann::ordered_json doc = {{"entries", nlohmann::ordered_json::object()}};
  for (const auto& [fingerprint, entry] : entries) {
    doc["entries"][fingerprint] = {{"recipe_name", entry.recipe_name},
                                   {"vram_mb", entry.vram_mb},
                                   {"updated_at", entry.updated_at}};
  }
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::error_code> VramCache::save(
    const std::optional<fs::path>& config_dir) const {
  if (!config_dir) return {};
  std::error_code ec;
  platform::create_directories(*config_dir, ec);
  if (ec) return std::unexpected(ec);
  if (auto write_error = util::write_file_atomically(*config_dir / kVramCacheFileName, to_json())) {
    return std::unexpected(write_error);
  }
  return {};
}

}  // namespace tesmari::daemon::server
