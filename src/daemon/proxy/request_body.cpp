#include "daemon/proxy/request_body.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "net/body_buffer_pool.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Whether `word` is a key or a string anywhere in `value` (its depth is bounded by the
// reader's nesting limit).
bool holds_word(const nlohmann::json& value, std::string_view word) {
  if (value.is_string()) return value.get_ref<const std::string&>() == word;
  if (value.is_object()) {
    return std::ranges::any_of(value.items(), [&](const auto& member) {
      return member.key() == word || holds_word(member.value(), word);
    });
  }
  if (value.is_array()) {
    return std::ranges::any_of(value,
                               [&](const nlohmann::json& item) { return holds_word(item, word); });
  }
  return false;
}

bool is_object(const std::optional<CheckedBody>& checked) {
  return checked && json_text::kind_of(checked->value) == json_text::Kind::Object;
}

}  // namespace

RequestBody::RequestBody(std::string text)
    : text_(std::move(text)), checked_(check_body_json(text_)) {}

bool RequestBody::replaced(std::string_view key) const {
  return std::ranges::find(member_keys_, key) != member_keys_.end() ||
         find_member(members_, key) != nullptr;
}

nlohmann::json* RequestBody::document() {
  if (!parsed_) {
    parsed_ = true;
    if (checked_) document_ = parse_body_json(text_);
    if (document_) {
      for (const std::string& key : member_keys_) document_->erase(key);
      for (auto& [key, value] : members_.items()) (*document_)[key] = std::move(value);
    }
    members_ = nlohmann::json::object();
    member_keys_.clear();
  }
  return document_ ? &*document_ : nullptr;
}

nlohmann::json* RequestBody::members(std::initializer_list<std::string_view> keys) {
  if (parsed_) return document();
  if (!is_object(checked_)) return nullptr;
  for (const std::string_view key : keys) {
    if (std::ranges::find(member_keys_, key) != member_keys_.end()) continue;
    member_keys_.emplace_back(key);
    // Of equal keys the last counts, as in the parsed document.
    for (auto member = checked_->members.rbegin(); member != checked_->members.rend(); ++member) {
      if (json_text::string_equals(member->key, key)) {
        members_[std::string(key)] = *parse_body_json(member->value);
        break;
      }
    }
  }
  return &members_;
}

bool RequestBody::mentions(std::string_view word) {
  if (!changed_) return text_.find(fmt::format("\"{}\"", word)) != std::string::npos;
  if (parsed_) return holds_word(*document_, word);
  if (holds_word(members_, word)) return true;
  return std::ranges::any_of(checked_->members, [&](const json_text::Member& member) {
    const std::string key = json_text::decode_string(member.key);
    return !replaced(key) &&
           (key == word || json_text::holds_word(member.value, word, &checked_->long_strings));
  });
}

std::optional<CompactText> RequestBody::write_with_members() const {
  struct Entry {
    std::string key;
    std::string_view text;                  // a received member's text, or
    const nlohmann::json* value = nullptr;  // a member of members_
  };
  std::vector<Entry> entries;
  for (const json_text::Member& member : checked_->members) {
    std::string key = json_text::decode_string(member.key);
    if (!replaced(key)) entries.push_back({.key = std::move(key), .text = member.value});
  }
  for (const auto& [key, value] : members_.items()) {
    entries.push_back({.key = key, .text = {}, .value = &value});
  }
  // As the document orders its members: by key, the last of equal keys counting.
  std::ranges::stable_sort(entries, {}, &Entry::key);
  CompactText written(&checked_->long_strings);
  written.append("{");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    if (written.size() > 1) written.append(",");
    written.append_string(entries[i].key);
    written.append(":");
    if (entries[i].value == nullptr) {
      written.append_compact(entries[i].text);
    } else if (auto value = serialize_body(*entries[i].value)) {
      written.append(*value);
    } else {
      return std::nullopt;
    }
  }
  written.append("}");
  return written;
}

std::string RequestBody::take_text() {
  // A received buffer that the sent text replaces may serve a later request's body.
  if (changed_ && parsed_) {
    if (auto written = serialize_body(*document_)) {
      net::give_back_body_buffer(std::exchange(text_, std::move(*written)));
    }
  } else if (changed_) {
    // Into the received buffer when it has room, else into a buffer of its own.
    if (auto written = write_with_members(); written && !written->write_over(text_)) {
      net::give_back_body_buffer(std::exchange(text_, written->str()));
    }
  }
  checked_.reset();
  std::string sent = std::move(text_);
  text_.clear();
  return sent;
}

std::optional<nlohmann::json> RequestBody::take_document() {
  document();
  return std::move(document_);
}

}  // namespace tesmari::daemon::proxy
