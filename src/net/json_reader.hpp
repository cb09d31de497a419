#pragma once
// A strict JSON reader for request bodies. Unlike nlohmann's parser it refuses objects
// that repeat a member, refuses nesting deeper than kMaxJsonDepth as invalid, and says
// where a body went wrong: every message ends in " at line L column C" and starts with
// the path of the member it concerns ("enabled: ", "input.list[0]: ") when there is one.
//
// The reader works front to back, so the first fault in the text is the one reported.
// Not safe for concurrent use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/record_fields.hpp"
#include "util/json_read.hpp"

namespace tesmari::net {

// The nesting limit of every JSON reader of the program.
using util::kMaxJsonDepth;

struct JsonError {
  enum class Kind {
    Syntax,  // the text is not valid JSON (too deep included)
    Data,    // valid JSON that does not fit the expected shape
  };
  Kind kind;
  std::string message;
};

// A JSON object member value that must itself be an object; any members.
struct JsonObject {
  nlohmann::json members = nlohmann::json::object();
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Each reads one whole value at the current position.
  std::expected<bool, JsonError> read_bool();
  std::expected<std::string, JsonError> read_string();
  std::expected<std::uint64_t, JsonError> read_u64();
  std::expected<nlohmann::json, JsonError> read_any();
  // Reads any value like read_any; when it is an object whose member `key` holds a
  // number, also that number's text exactly as written (a view into the reader's text).
  // A parsed number is a 64-bit integer or a double, which writes 1e3 back as 1000.0 and
  // 2^64+1 as 1.8446744073709552e+19; the text is the number as its writer meant it.
  struct ValueWithNumberText {
    nlohmann::json value;
    std::optional<std::string_view> member_number_text;
  };
  std::expected<ValueWithNumberText, JsonError> read_any_keeping_number_text(std::string_view key);
  std::expected<JsonObject, JsonError> read_object();
  // Consumes a null when one comes next; false (nothing consumed) for any other value.
  std::expected<bool, JsonError> read_null();

  // Reads a record named `record_name` (for "expected struct X") either from an object
  // (members in any order, unknown members skipped, a repeated member refused, absent
  // Required members refused) or from an array holding every field in order.
  // `read_field(i, reader)` reads the value of field i.
  using FieldReader = std::function<std::expected<void, JsonError>(std::size_t, JsonReader&)>;
  std::expected<void, JsonError> read_record(std::string_view record_name,
                                             std::span<const FieldShape> fields,
                                             const FieldReader& read_field);

  // Succeeds when nothing but white space is left.
  std::expected<void, JsonError> finish();

 private:
  using PathSegment = std::variant<std::string, std::size_t>;

  int peek();  // the next byte after white space, -1 at the end
  JsonError error(JsonError::Kind kind, std::string_view what, std::size_t index) const;
  JsonError syntax(std::string_view what) const;    // at the byte just consumed
  JsonError syntax_at_next(std::string_view what);  // at the next byte
  JsonError data(std::string_view what) const;      // at the current position
  JsonError invalid_type(std::string_view expected);

  // Reads any value; into `out` when given, only checked otherwise (no duplicate
  // check then: skipped values are not looked at).
  std::expected<void, JsonError> parse_value(nlohmann::json* out);
  std::expected<void, JsonError> parse_literal(std::string_view word);
  std::expected<void, JsonError> parse_array(nlohmann::json* out);
  std::expected<void, JsonError> parse_object(nlohmann::json* out);
  std::expected<std::string, JsonError> parse_string();
  // A number's value. One too large for a double is refused, unless `text_is_enough`
  // (only its text is wanted): it then reads as null.
  std::expected<nlohmann::json, JsonError> parse_number(bool text_is_enough = false);
  // Whether the value at the current path is the member whose number text is kept.
  bool at_kept_member() const;
  // Keeps the number just read, from `start`, when it is the value of the kept member.
  void keep_number_text(std::size_t start);
  std::expected<void, JsonError> enter();  // one nesting level deeper
  std::expected<void, JsonError> expect_member_colon();
  // Walks the items of an array or object from its opening bracket to `close`, leaving
  // each item to `read_item` (given its index) and checking the separators.
  using ItemReader = std::function<std::expected<void, JsonError>(std::size_t)>;
  std::expected<void, JsonError> read_container(char close, const ItemReader& read_item);
  // Walks an object's members, leaving each one's colon and value to `read_member`
  // (given the key); `out`, when given, becomes an empty object first.
  using MemberReader = std::function<std::expected<void, JsonError>(const std::string&)>;
  std::expected<void, JsonError> read_members(nlohmann::json* out, const MemberReader& read_member);

  std::expected<void, JsonError> read_record_object(std::span<const FieldShape> fields,
                                                    const FieldReader& read_field);
  std::expected<void, JsonError> read_record_array(std::string_view record_name,
                                                   std::span<const FieldShape> fields,
                                                   const FieldReader& read_field);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::vector<PathSegment> path_;
  // The top-level member whose number text read_any_keeping_number_text keeps, and the
  // text once it has been read.
  std::optional<std::string_view> kept_member_;
  std::optional<std::string_view> kept_number_text_;
};

}  // namespace tesmari::net
