/*
 * Finds an API key in back-end output and shortens keys in text. scrape_api_key puts the complete
 * key into the slot, from which get hands out copies, while mask_api_keys builds a new line and
 * does not use the slot. Capture has to see the raw line: from a masked one it would store the
 * shortened key.
 */
#include "engine/process/api_key.hpp"

#include <algorithm>
#include <cctype>

namespace tesmari::engine::process {
namespace {

constexpr std::string_view kMarker = "API Key:";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kVisibleKeyChars = 4;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::optional<std::string> ApiKeySlot::get() const {
  std::lock_guard lock(mutex_);
  return key_;
}

void ApiKeySlot::set(std::string key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
}

void scrape_api_key(ApiKeySlot& slot, std::string_view line) {
  const std::size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) return;
  std::string_view rest = line.substr(marker + kMarker.size());
  while (!rest.empty()) {
    const std::size_t begin = rest.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) return;
    rest.remove_prefix(begin);
    const std::string_view word = rest.substr(0, rest.find_first_of(kWhiteSpace));
    if (word.starts_with(kApiKeyPrefix)) {
      slot.set(std::string(word));
      return;
    }
    // Words between the marker and the key are skipped one at a time, so "API Key: is
    // sk-unsloth-ab12" still yields the key.
    rest.remove_prefix(word.size());
  }
}

std::string mask_api_keys(std::string_view line) {
  std::string out;
  while (true) {
    // The prefix is matched anywhere, also inside a word such as "key=sk-unsloth-ab12".
    const std::size_t key = line.find(kApiKeyPrefix);
    if (key == std::string_view::npos) break;
    out.append(line.substr(0, key + kApiKeyPrefix.size()));
    line.remove_prefix(key + kApiKeyPrefix.size());
    // Without white space find_first_of gives npos, the largest value, so min picks the end of the
    // line.
    const std::size_t word_end = std::min(line.find_first_of(kWhiteSpace), line.size());
    const auto secret = line.substr(0, word_end);
    // Counting stops at the first character that is not alphanumeric: "sk-unsloth-ab-cdef ok"
    // becomes "sk-unsloth-ab… ok". The cast matters because isalnum is undefined for negative char
    // values.
    std::size_t visible = 0;
    while (visible < kVisibleKeyChars && visible < secret.size() &&
           std::isalnum(static_cast<unsigned char>(secret[visible])) != 0) {
      ++visible;
    }
    out.append(secret.substr(0, visible));
    out.append(kEllipsis);
    line.remove_prefix(word_end);
  }
  out.append(line);
  return out;
}

}  // namespace tesmari::engine::process
