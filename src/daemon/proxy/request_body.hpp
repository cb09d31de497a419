#pragma once
// A request body on its way through the proxy: the bytes as received, checked once for
// JSON in place (check_body_json). A rewrite reads and sets top-level members as texts
// while the body is read in place, or works on the top-level members it names, parsed
// from the bytes on first need, or on the whole document when something needs it all
// (the prompt log, the multimodal pruning); nothing is parsed for a body that is
// forwarded as received. The bytes sent are the received ones, untouched and uncopied,
// unless a rewrite changed something: then the changed document's compact text, written
// from the set and parsed members and, for the rest, straight from the received bytes.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <nlohmann/json.hpp>

#include "daemon/proxy/body_json_check.hpp"
#include "daemon/proxy/compact_json_text.hpp"

namespace tesmari::daemon::proxy {

class RequestBody {
 public:
  explicit RequestBody(std::string text);
  // The check points into the text, which a move of a short text would not take along.
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The check of the received bytes; nothing when they are not JSON or nest too deep.
  const std::optional<CheckedBody>& checked() const { return checked_; }
  // Whether the received bytes are JSON that nests deeper than kMaxBodyJsonDepth, which
  // nothing here reads (checked() is nothing).
  bool nests_too_deep() const { return too_deep_; }

  // The body as a JSON document (parse_body_json), parsed on the first call with any
  // changes made through members(); null when the body is not JSON.
  nlohmann::json* document();
  // An object holding the body's top-level members `keys` (those it has), for a rewrite
  // that reads and changes only those: what it leaves there, added and removed members
  // included, is what the body holds. The whole document once document() was called;
  // null when the body is no JSON object.
  nlohmann::json* members(std::initializer_list<std::string_view> keys);
  // Records that a rewrite changed the document or the members.
  void mark_changed() { changed_ = true; }

  // Whether the body is a JSON object read in place: neither its document nor any of its
  // members() were parsed, so a rewrite may read and set its members as texts.
  bool reads_in_place() const;
  // The text of the top-level member `key` as the body holds it (of equal keys the last),
  // as a value of a checked text; nothing when it has none. Only while reads_in_place().
  std::optional<std::string_view> member_text(std::string_view key) const;
  // Sets the top-level member `key` to the value whose compact text (as serialize_body
  // writes it) is `text`, and records the change. Only while reads_in_place().
  void set_member_text(std::string_view key, std::string_view text);
  // The same, with the text that `text` holds.
  void set_member_text(std::string_view key, const CompactText& text);

  // Whether the body as it would be sent holds the JSON string `word` (in quotes): a
  // cheap test of the received bytes, or of the changed body's keys and strings.
  bool mentions(std::string_view word);

  // The bytes to send: the received ones, or the changed body's compact text (the
  // received ones when it cannot be written). The text is left empty.
  std::string take_text();
  // The document, as the sent text holds it, when document() was called before the text
  // was taken (or is called now, before it); nothing when the body is not JSON.
  std::optional<nlohmann::json> take_document();

 private:
  // Writes the changed body's compact text to `written` when only members() changed it,
  // with the texts of members_ kept in `member_texts` (which `written` may name, so they
  // must last as long); false when a member cannot be written.
  bool write_with_members(CompactText& written, std::vector<std::string>& member_texts) const;
  // Whether a set member or members_ stands for the top-level member `key` of the
  // received bytes.
  bool replaced(std::string_view key) const;

  // A member set by set_member_text: where its key and text are in set_bytes_.
  struct SetMember {
    std::size_t key_at;
    std::size_t key_size;
    std::size_t text_at;
    std::size_t text_size;
  };
  // Replaces the set member `key`, if any, by one whose text of `text_size` bytes the
  // caller writes to the place returned, and records the change.
  char* add_set_member(std::string_view key, std::size_t text_size);
  std::string_view key_of(const SetMember& set) const;
  std::string_view text_of(const SetMember& set) const;
  const SetMember* find_set(std::string_view key) const;
  // Moves the set members into `object` as parsed values.
  void parse_set_members_into(nlohmann::json& object);

  std::string text_;
  std::optional<CheckedBody> checked_;
  bool too_deep_ = false;
  std::optional<nlohmann::json> document_;
  bool parsed_ = false;
  // Room for the members a body's rewrites usually set, inside the body.
  static constexpr std::size_t kUsualSetMembers = 4;
  static constexpr std::size_t kUsualSetBytes = 256;
  // The newest last; never a key of members_.
  boost::container::small_vector<SetMember, kUsualSetMembers> set_members_;
  boost::container::small_vector<char, kUsualSetBytes> set_bytes_;
  nlohmann::json members_;                // an object once members() was called
  std::vector<std::string> member_keys_;  // the top-level keys that members_ stands for
  bool changed_ = false;
};

}  // namespace tesmari::daemon::proxy
