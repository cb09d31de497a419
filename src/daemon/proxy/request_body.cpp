#include "daemon/proxy/request_body.hpp"

#include <algorithm>
#include <cstring>
#include <forward_list>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "net/body_buffer.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Most bodies have fewer top-level members, which then need no buffer of their own.
constexpr std::size_t kUsualMemberCount = 16;
// The room reserved for a changed body's text: its received size and this much more for
// the changes, up to a size where growing it costs little beside the body.
constexpr std::size_t kRoomForChanges = 64;
constexpr std::size_t kLargestReservedText = 4096;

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

// Whether `text` holds `word` in quotes.
bool holds_quoted(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word, 1); at != std::string_view::npos && at < text.size();
       at = text.find(word, at + 1)) {
    if (text[at - 1] == '"' && at + word.size() < text.size() && text[at + word.size()] == '"') {
      return true;
    }
  }
  return false;
}

// Whether every quoted `word` in a JSON text without escapes is a whole string token:
// after a token's closing quote only white space, ',', ':', '}' or ']' can follow.
bool starts_like_a_token(std::string_view word) {
  return !word.empty() && !json_text::is_white_space(word[0]) && word[0] != ',' && word[0] != ':' &&
         word[0] != '}' && word[0] != ']';
}

// A set member's text, compact JSON that a rewrite wrote: read without the nesting limit
// of received bodies, as a rewrite may nest a recipe's values a level deeper than the
// recipe held them.
nlohmann::json parse_compact(std::string_view text) {
  return body_json_value(text);
}

}  // namespace

RequestBody::RequestBody(std::string text) : text_(std::move(text)) {
  auto checked = check_body_json(text_);
  if (checked) {
    checked_.emplace(std::move(*checked));
  } else {
    too_deep_ = checked.error() == BodyJsonFault::TooDeep;
  }
}

std::string_view RequestBody::key_of(const SetMember& set) const {
  return std::string_view(set_bytes_.data(), set_bytes_.size()).substr(set.key_at, set.key_size);
}

std::string_view RequestBody::text_of(const SetMember& set) const {
  return std::string_view(set_bytes_.data(), set_bytes_.size()).substr(set.text_at, set.text_size);
}

const RequestBody::SetMember* RequestBody::find_set(std::string_view key) const {
  const auto found =
      std::ranges::find_if(set_members_, [&](const SetMember& set) { return key_of(set) == key; });
  return found == set_members_.end() ? nullptr : &*found;
}

void RequestBody::parse_set_members_into(nlohmann::json& object) {
  for (const SetMember& set : set_members_) {
    object[std::string(key_of(set))] = parse_compact(text_of(set));
  }
  set_members_.clear();
  set_bytes_.clear();
}

bool RequestBody::replaced(std::string_view key) const {
  return find_set(key) != nullptr ||
         (!member_keys_.empty() && (std::ranges::find(member_keys_, key) != member_keys_.end() ||
                                    find_member(members_, key) != nullptr));
}

bool RequestBody::reads_in_place() const {
  return !parsed_ && member_keys_.empty() && is_object(checked_);
}

std::optional<std::string_view> RequestBody::member_text(std::string_view key) const {
  if (const SetMember* set = find_set(key)) return text_of(*set);
  // Of equal keys the last counts, as in the parsed document.
  for (auto member = checked_->members.rbegin(); member != checked_->members.rend(); ++member) {
    if (token_equals(*checked_, member->key, key)) return member->value;
  }
  return std::nullopt;
}

char* RequestBody::add_set_member(std::string_view key, std::size_t text_size) {
  changed_ = true;
  if (const SetMember* set = find_set(key)) {
    set_members_.erase(set_members_.begin() + (set - set_members_.data()));
  }
  const SetMember set{.key_at = set_bytes_.size(),
                      .key_size = key.size(),
                      .text_at = set_bytes_.size() + key.size(),
                      .text_size = text_size};
  set_bytes_.resize(set.text_at + text_size, boost::container::default_init);
  std::memcpy(set_bytes_.data() + set.key_at, key.data(), key.size());
  set_members_.push_back(set);
  return set_bytes_.data() + set.text_at;
}

void RequestBody::set_member_text(std::string_view key, std::string_view text) {
  std::memcpy(add_set_member(key, text.size()), text.data(), text.size());
}

void RequestBody::set_member_text(std::string_view key, const CompactText& text) {
  text.copy_to(add_set_member(key, text.size()));
}

nlohmann::json* RequestBody::document() {
  if (!parsed_) {
    parsed_ = true;
    if (checked_) document_ = body_json_value(checked_->value, &checked_->tokens);
    if (document_) {
      parse_set_members_into(*document_);
      for (const std::string& key : member_keys_) document_->erase(key);
      if (members_.is_object()) {
        for (auto& [key, value] : members_.items()) (*document_)[key] = std::move(value);
      }
    }
    members_ = nullptr;
    member_keys_.clear();
  }
  return document_ ? &*document_ : nullptr;
}

nlohmann::json* RequestBody::members(std::initializer_list<std::string_view> keys) {
  if (parsed_) return document();
  if (!is_object(checked_)) return nullptr;
  if (!members_.is_object()) members_ = nlohmann::json::object();
  for (const std::string_view key : keys) {
    if (std::ranges::find(member_keys_, key) != member_keys_.end()) continue;
    member_keys_.emplace_back(key);
    if (const SetMember* set = find_set(key)) {
      members_[std::string(key)] = parse_compact(text_of(*set));
      set_members_.erase(set_members_.begin() + (set - set_members_.data()));
      continue;
    }
    // Of equal keys the last counts, as in the parsed document.
    for (auto member = checked_->members.rbegin(); member != checked_->members.rend(); ++member) {
      if (token_equals(*checked_, member->key, key)) {
        members_[std::string(key)] = body_json_value(member->value, &checked_->tokens);
        break;
      }
    }
  }
  return &members_;
}

bool RequestBody::mentions(std::string_view word) {
  if (!changed_) return holds_quoted(text_, word);
  if (parsed_) return holds_word(*document_, word);
  if (holds_word(members_, word)) return true;
  const bool word_starts_like_a_token = starts_like_a_token(word);
  for (const SetMember& set : set_members_) {
    const std::string_view text = text_of(set);
    if (key_of(set) == word) return true;
    if (word_starts_like_a_token && text.find('\\') == std::string_view::npos) {
      if (holds_quoted(text, word)) return true;
    } else if (json_text::holds_word(text, word)) {
      return true;
    }
  }
  const bool quoted_is_token = !checked_->escapes && word_starts_like_a_token;
  if (quoted_is_token && !holds_quoted(text_, word)) return false;
  std::forward_list<std::string> decoded;
  // Of equal keys only the last one is sent: the members are read from the last.
  boost::container::small_vector<std::string_view, kUsualMemberCount> seen;
  for (auto member = checked_->members.rbegin(); member != checked_->members.rend(); ++member) {
    const std::string_view key = json_text::string_text(member->key, decoded);
    if (std::ranges::find(seen, key) != seen.end() || replaced(key)) continue;
    seen.push_back(key);
    if (quoted_is_token) {
      const std::size_t size = member->value.data() + member->value.size() - member->key.data();
      if (holds_quoted(std::string_view(member->key.data(), size), word)) return true;
    } else if (key == word || json_text::holds_word(member->value, word, &checked_->tokens)) {
      return true;
    }
  }
  return false;
}

bool RequestBody::write_with_members(CompactText& written,
                                     std::vector<std::string>& member_texts) const {
  boost::container::small_vector<CompactMember, kUsualMemberCount> entries;
  std::forward_list<std::string> decoded;  // the received keys that hold an escape
  for (const json_text::Member& member : checked_->members) {
    const CompactMember entry = received_member(member, decoded);
    if (!replaced(entry.key)) entries.push_back(entry);
  }
  for (const SetMember& set : set_members_) {
    entries.push_back({.key = key_of(set), .value = text_of(set), .compact = true});
  }
  if (members_.is_object()) {
    member_texts.reserve(members_.size());
    for (const auto& [key, value] : members_.items()) {
      auto text = serialize_body(value);
      if (!text) return false;
      entries.push_back(
          {.key = key, .value = member_texts.emplace_back(std::move(*text)), .compact = true});
    }
  }
  written.reserve(
      std::min(checked_->value.size() + set_bytes_.size() + kRoomForChanges, kLargestReservedText));
  written.append_members(entries);
  return true;
}

std::string RequestBody::take_text() {
  // A received buffer that the sent text replaces is freed at once.
  if (changed_ && parsed_) {
    if (auto written = serialize_body(*document_)) {
      net::free_body_buffer(std::exchange(text_, std::move(*written)));
    }
  } else if (changed_) {
    // Into the received buffer when it has room, else into a buffer of its own.
    CompactText written(&checked_->tokens);
    std::vector<std::string> member_texts;  // the written text may name their bytes
    if (write_with_members(written, member_texts) && !written.write_over(text_)) {
      net::free_body_buffer(std::exchange(text_, written.str()));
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
