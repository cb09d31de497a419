#include "daemon/proxy/compact_json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <iterator>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>
#include <nlohmann/json.hpp>

#include "daemon/proxy/body_number.hpp"
#include "daemon/proxy/byte_block.hpp"
#include "daemon/proxy/json_text.hpp"
#include "platform/platform.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

using json_text::Kind;

// Shorter runs are copied: naming them would cost more than it saves.
constexpr std::size_t kShortestNamedRun = 4096;

// Up to this many members an object is sorted in place by insertion, without a buffer.
constexpr std::size_t kInsertionSortedMembers = 16;

// Whether serialize_body writes the byte `c` of a string as an escape.
bool needs_escape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20) | (byte == '"') | (byte == '\\');
}

// How many bytes of `text` come before the first one that needs an escape.
std::size_t bytes_before_escape(std::string_view text) {
  std::size_t at = 0;
  for (; at + sizeof(ByteBlock) <= text.size(); at += sizeof(ByteBlock)) {
    const ByteBlock block = load_byte_block(text.data() + at);
    // Bytes that are not ASCII are below zero here, and need none.
    const std::size_t plain =
        bytes_before_stop(((block >= 0) & (block < 0x20)) | (block == '"') | (block == '\\'));
    if (plain < sizeof(ByteBlock)) return at + plain;
  }
  while (at < text.size() && !needs_escape(text[at])) ++at;
  return at;
}

// Sorts `members` by key, keeping equal keys in their order.
void sort_by_key(std::span<CompactMember> members) {
  if (members.size() > kInsertionSortedMembers) {
    std::ranges::stable_sort(members, {}, &CompactMember::key);
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    const CompactMember moved = members[i];
    std::size_t at = i;
    for (; at > 0 && moved.key < members[at - 1].key; --at) members[at] = members[at - 1];
    members[at] = moved;
  }
}

}  // namespace

CompactMember received_member(const json_text::Member& member,
                              std::forward_list<std::string>& decoded) {
  const std::string_view key = json_text::string_text(member.key, decoded);
  return {.key = key, .value = member.value, .plain_key = key.data() == member.key.data() + 1};
}

void CompactText::append_unchanged(std::string_view bytes) {
  if (bytes.size() < kShortestNamedRun) {
    put(bytes);
  } else {
    runs_.push_back({.at = own_.size(), .bytes = bytes});
  }
}

void CompactText::append_escaped(char32_t code_point) {
  switch (code_point) {
    case 0x08:
      put("\\b");
      return;
    case 0x09:
      put("\\t");
      return;
    case 0x0A:
      put("\\n");
      return;
    case 0x0C:
      put("\\f");
      return;
    case 0x0D:
      put("\\r");
      return;
    case 0x22:
      put("\\\"");
      return;
    case 0x5C:
      put("\\\\");
      return;
    default:
      if (code_point <= 0x1F) {
        fmt::format_to(std::back_inserter(own_), "\\u{:04x}", static_cast<unsigned>(code_point));
      } else {
        std::string encoded;  // four bytes at most: no buffer of its own
        util::append_utf8(encoded, code_point);
        put(encoded);
      }
  }
}

void CompactText::append_string_token(std::string_view token) {
  // A checked string without an escape holds only bytes that stand for themselves.
  const TokenIndex::Entry* known =
      known_ && token.size() >= TokenIndex::kShortest ? known_->find(token.data()) : nullptr;
  if (known ? !known->escaped : token.find('\\') == std::string_view::npos) {
    append_unchanged(token);
    return;
  }
  put('"');
  // The bytes that stand for themselves in a checked string need no escape.
  json_text::for_each_part(
      token, [&](std::string_view run) { append_unchanged(run); },
      [&](char32_t code_point) { append_escaped(code_point); }, known_);
  put('"');
}

void CompactText::append_object(std::string_view object) {
  boost::container::small_vector<CompactMember, kInsertionSortedMembers> entries;
  std::forward_list<std::string> decoded;  // the keys that hold an escape
  json_text::Members members(object, known_);
  while (const auto member = members.next()) {
    entries.push_back(received_member(*member, decoded));
  }
  append_members(entries);
}

void CompactText::append_members(std::span<CompactMember> members) {
  sort_by_key(members);
  put('{');
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (!first) put(',');
    first = false;
    if (members[i].plain_key) {
      put('"');
      put(members[i].key);
      put("\":");
    } else {
      append_string(members[i].key);
      put(':');
    }
    if (members[i].compact) {
      append_unchanged(members[i].value);
    } else {
      append_compact(members[i].value);
    }
  }
  put('}');
}

void CompactText::append_array(std::string_view array) {
  put('[');
  json_text::Elements elements(array, known_);
  bool first = true;
  while (const auto element = elements.next()) {
    if (!first) put(',');
    first = false;
    append_compact(*element);
  }
  put(']');
}

void CompactText::append_compact(std::string_view value) {
  switch (json_text::kind_of(value)) {
    case Kind::Object:
      append_object(value);
      return;
    case Kind::Array:
      append_array(value);
      return;
    case Kind::String:
      append_string_token(value);
      return;
    case Kind::Number:
    case Kind::Literal:
      put(value);
      return;
  }
}

void CompactText::append_string(std::string_view text) {
  put('"');
  // Most strings, keys above all, need no escape: they go in one piece.
  std::size_t run = 0;
  for (std::size_t at = bytes_before_escape(text); at < text.size(); ++at) {
    if (needs_escape(text[at])) {
      put(text.substr(run, at - run));
      append_escaped(static_cast<unsigned char>(text[at]));
      run = at + 1;
    }
  }
  put(text.substr(run));
  put('"');
}

bool CompactText::append_value_string(const std::string& text, InvalidUtf8 invalid) {
  if (!util::is_valid_utf8(text)) {
    if (invalid == InvalidUtf8::Refuse) return false;
    append_string(util::to_valid_utf8(text));
  } else if (bytes_before_escape(text) == text.size()) {
    put('"');
    append_unchanged(text);
    put('"');
  } else {
    append_string(text);
  }
  return true;
}

bool CompactText::append_value(const nlohmann::json& value, InvalidUtf8 invalid) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      put('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) put(',');
        first = false;
        if (!append_value_string(key, invalid)) return false;
        put(':');
        if (!append_value(member, invalid)) return false;
      }
      put('}');
      return true;
    }
    case Type::array: {
      put('[');
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) put(',');
        first = false;
        if (!append_value(element, invalid)) return false;
      }
      put(']');
      return true;
    }
    case Type::string:
      return append_value_string(value.get_ref<const std::string&>(), invalid);
    case Type::number_integer:
    case Type::number_unsigned: {
      std::array<char, kDoubleTextRoom> room;
      const auto [end, error] =
          value.is_number_unsigned()
              ? std::to_chars(room.data(), room.data() + room.size(), value.get<std::uint64_t>())
              : std::to_chars(room.data(), room.data() + room.size(), value.get<std::int64_t>());
      put(std::string_view(room.data(), end - room.data()));
      return true;
    }
    case Type::number_float: {
      std::array<char, kDoubleTextRoom> room;
      const double number = value.get<double>();
      // As nlohmann writes what JSON has no text for.
      put(std::isfinite(number) ? double_text(number, room) : std::string_view("null"));
      return true;
    }
    case Type::boolean:
      put(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return true;
    case Type::null:
      put("null");
      return true;
    case Type::binary:
      if (const auto text = kept_number_text(value)) {
        put(*text);
        return true;
      }
      return false;
    case Type::discarded:
      return false;
  }
  return false;
}

std::size_t CompactText::size() const {
  std::size_t size = own_.size();
  for (const Run& run : runs_) size += run.bytes.size();
  return size;
}

void CompactText::copy_to(char* out) const {
  std::size_t own_at = 0;
  for (const Run& run : runs_) {
    std::memcpy(out, own_.data() + own_at, run.at - own_at);
    out += run.at - own_at;
    std::memcpy(out, run.bytes.data(), run.bytes.size());
    out += run.bytes.size();
    own_at = run.at;
  }
  std::memcpy(out, own_.data() + own_at, own_.size() - own_at);
}

std::string CompactText::str() const {
  std::string text;
  const std::size_t total = size();
  text.reserve(total);
  platform::advise_huge_pages(text.data(), text.capacity());
  text.resize_and_overwrite(total, [&](char* out, std::size_t) {
    copy_to(out);
    return total;
  });
  return text;
}

bool CompactText::write_over(std::string& received) const {
  const std::size_t total = size();
  if (total > received.capacity()) return false;
  const char* begin = received.data();
  const char* end = begin + received.size();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const std::string_view bytes = runs_[i].bytes;
    if (bytes.data() < begin || bytes.data() + bytes.size() > end) return false;
    // The moves below keep the runs apart only when they stay in order.
    if (i > 0 && bytes.data() < runs_[i - 1].bytes.data() + runs_[i - 1].bytes.size()) {
      return false;
    }
  }
  // Where each run goes, and from where.
  std::vector<std::pair<std::size_t, std::size_t>> moves;
  std::size_t moved = 0;
  for (const Run& run : runs_) {
    moves.emplace_back(run.at + moved, static_cast<std::size_t>(run.bytes.data() - begin));
    moved += run.bytes.size();
  }
  if (total > received.size()) received.resize(total);  // within the capacity: no new buffer
  char* const base = received.data();
  // A run that moves towards the front never lands on a later run's bytes, nor one that
  // moves towards the back on an earlier run's: so the first ones go in order, the
  // others in reverse order.
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const auto [to, from] = moves[i];
    if (to <= from) std::memmove(base + to, base + from, runs_[i].bytes.size());
  }
  for (std::size_t i = runs_.size(); i-- > 0;) {
    const auto [to, from] = moves[i];
    if (to > from) std::memmove(base + to, base + from, runs_[i].bytes.size());
  }
  // Then the own bytes, around the runs.
  std::size_t own_at = 0;
  std::size_t out_at = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    std::memcpy(base + out_at, own_.data() + own_at, runs_[i].at - own_at);
    out_at = moves[i].first + runs_[i].bytes.size();
    own_at = runs_[i].at;
  }
  std::memcpy(base + out_at, own_.data() + own_at, own_.size() - own_at);
  received.resize(total);
  return true;
}

}  // namespace tesmari::daemon::proxy
