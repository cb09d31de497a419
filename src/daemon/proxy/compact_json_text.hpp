#pragma once
// The compact text that serialize_body writes for a value: written straight from the
// value's checked JSON text (json_text) without building a document, or from a parsed
// value. Long runs of the received bytes that the text repeats unchanged are named, not
// copied, so that a large body that a rewrite changes in one member is written out with
// one move of its bulk, within its own buffer when there is room.

#include <cstddef>
#include <cstring>
#include <forward_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <nlohmann/json_fwd.hpp>

#include "daemon/proxy/json_text.hpp"
#include "daemon/proxy/token_index.hpp"

namespace tesmari::daemon::proxy {

// A member of an object that CompactText::append_members writes.
struct CompactMember {
  std::string_view key;  // the text the key stands for (not its token)
  std::string_view value;
  // Whether `value` is already written as serialize_body writes it (it is then copied as
  // it is); otherwise it is a value of a checked text, written as append_compact writes it.
  bool compact = false;
  // Whether `key` is the text of a checked key token without escapes, which holds no
  // byte that a written key escapes.
  bool plain_key = false;
};

// The member `member` of a checked text, its key decoded into `decoded` when it holds an
// escape.
CompactMember received_member(const json_text::Member& member,
                              std::forward_list<std::string>& decoded);

// What CompactText::append_value does with a string that is not UTF-8.
enum class InvalidUtf8 { Refuse, Replace };

class CompactText {
 public:
  // `known`: the index of the tokens of the text the values are read from, if any.
  explicit CompactText(const TokenIndex* known = nullptr) : known_(known) {}

  // Appends the text serialize_body writes for the document that `value` (a value of a
  // text check_body_json accepted) parses to: no white space, object members in
  // ascending key order (of equal keys the last), strings escaped as it escapes them,
  // numbers as they are written.
  void append_compact(std::string_view value);
  // Appends the compact text of a parsed value: objects with their members in ascending
  // key order, no white space, numbers kept as their texts (body_number) written as they
  // are, other numbers as nlohmann writes them. False when a string is not UTF-8 and
  // `invalid` refuses it, or when the value holds a binary value that is no kept number;
  // what was appended is then of no use. The value's long strings are named, not copied:
  // it must outlast the text.
  bool append_value(const nlohmann::json& value, InvalidUtf8 invalid = InvalidUtf8::Refuse);
  // Appends the object of `members` as serialize_body writes it: in ascending key order,
  // of equal keys the last one. Reorders `members`.
  void append_members(std::span<CompactMember> members);
  // Appends `text` as serialize_body writes a string (or a key), quotes included.
  void append_string(std::string_view text);
  // Appends bytes as they are.
  void append(std::string_view bytes) { put(bytes); }
  // Makes room for `size` bytes of own text, so that texts longer than the room inside
  // are written without growing the buffer on the way.
  void reserve(std::size_t size) { own_.reserve(size); }

  std::size_t size() const;
  // Writes the text to `out`, which has room for size() bytes.
  void copy_to(char* out) const;
  // The text in a buffer of its own.
  std::string str() const;
  // Writes the text over `received`, the buffer whose bytes the values were read from,
  // when it fits the buffer's capacity; false, with `received` untouched, otherwise.
  bool write_over(std::string& received) const;

 private:
  // Bytes that the text holds unchanged, where they are (in `received`, or in a value that
  // append_value wrote), after own_'s first `at` bytes.
  struct Run {
    std::size_t at;
    std::string_view bytes;
  };

  void put(char c) { own_.push_back(c); }
  void put(std::string_view bytes) {
    const std::size_t at = own_.size();
    own_.resize(at + bytes.size(), boost::container::default_init);
    std::memcpy(own_.data() + at, bytes.data(), bytes.size());
  }
  void append_unchanged(std::string_view bytes);
  void append_escaped(char32_t code_point);
  void append_string_token(std::string_view token);
  void append_object(std::string_view object);
  void append_array(std::string_view array);
  bool append_value_string(const std::string& text, InvalidUtf8 invalid);

  const TokenIndex* known_;
  // Room for the text of most small bodies and members without a buffer of its own.
  static constexpr std::size_t kInlineBytes = 256;
  boost::container::small_vector<char, kInlineBytes> own_;
  std::vector<Run> runs_;
};

}  // namespace tesmari::daemon::proxy
