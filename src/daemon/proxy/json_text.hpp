#pragma once
// JSON texts read in place, without building a document: the members and elements of a
// value, its strings decoded. Everything here reads texts that check_body_json accepted
// (or values inside them) and trusts them to be well formed. Given the index of the
// text's long strings, objects and arrays (`known`), the readers step over those without
// reading them.

#include <cstddef>
#include <forward_list>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/proxy/token_index.hpp"

namespace tesmari::daemon::proxy::json_text {

// Whether `c` is JSON white space.
constexpr bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the value at the start of `text`: a string token with both quotes, an
// object or array up to its closing bracket, or a number or literal.
std::size_t value_length(std::string_view text, const TokenIndex* known = nullptr);

enum class Kind { Object, Array, String, Number, Literal };
// The kind of the value `value` (its text, from its first byte).
Kind kind_of(std::string_view value);

struct Member {
  std::string_view key;    // the key's string token, quotes included
  std::string_view value;  // the value's text
};

// The members of an object's text, in their order (equal keys included).
class Members {
 public:
  explicit Members(std::string_view object, const TokenIndex* known = nullptr)
      : rest_(object.substr(1)), known_(known) {}
  std::optional<Member> next();

 private:
  std::string_view rest_;
  const TokenIndex* known_;
};

// The elements of an array's text, in their order.
class Elements {
 public:
  explicit Elements(std::string_view array, const TokenIndex* known = nullptr)
      : rest_(array.substr(1)), known_(known) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  const TokenIndex* known_;
};

// The text that a string token (quotes included) stands for.
std::string decode_string(std::string_view token);

// The text that a string token stands for: a view of the token's own bytes when it holds
// no escape, else its decoded text, kept in `decoded`.
std::string_view string_text(std::string_view token, std::forward_list<std::string>& decoded);

// Whether a string token that holds an escape or is longer than `word` stands for
// exactly `word` (string_equals's slow way).
bool escaped_string_equals(std::string_view token, std::string_view word);

// Whether a string token stands for exactly `word`.
inline bool string_equals(std::string_view token, std::string_view word) {
  const std::string_view inside(token.data() + 1, token.size() - 2);
  // An escape stands for fewer bytes of text than it takes.
  if (inside.size() == word.size()) {
    return inside == word && inside.find('\\') == std::string_view::npos;
  }
  return inside.size() > word.size() && escaped_string_equals(token, word);
}

// Whether a string token of a text that holds no escape anywhere stands for exactly
// `word`.
inline bool unescaped_string_equals(std::string_view token, std::string_view word) {
  return token.size() == word.size() + 2 && token.substr(1, word.size()) == word;
}

// Hands the text that a string token stands for to `take` in pieces of at least
// `piece_size` bytes (the last one shorter), each ending on a character boundary, until
// `take` returns false.
void decode_string_pieces(std::string_view token, std::size_t piece_size,
                          const std::function<bool(std::string_view)>& take,
                          const TokenIndex* known = nullptr);

// Whether some key or string anywhere in `value` stands for exactly `word`.
bool holds_word(std::string_view value, std::string_view word, const TokenIndex* known = nullptr);

// Calls `on_run` with each run of the token's bytes that stands for itself and
// `on_code_point` with the code point of each escape (a surrogate pair as one), in order.
void for_each_part(std::string_view token, const std::function<void(std::string_view)>& on_run,
                   const std::function<void(char32_t)>& on_code_point,
                   const TokenIndex* known = nullptr);

}  // namespace tesmari::daemon::proxy::json_text
