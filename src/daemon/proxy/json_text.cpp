/*
 * Reads values straight out of JSON text by finding where each token or container ends and handing
 * out views of it; text is copied only when escapes have to be decoded. The object and array walks
 * keep the unread rest of their container and measure one value per call, and the word search
 * recurses through them. The scans look for closing quotes and brackets without checking for the
 * end of the text, so they need text already checked as valid JSON. An optional token index
 * replaces scans; it is looked up by the address of a token's first byte, so the views must point
 * into the text it was made for.
 */
#include "daemon/proxy/json_text.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "daemon/proxy/byte_block.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy::json_text {
namespace {

std::string_view skip_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_white_space(text[at])) ++at;
  return std::string_view(text.data() + at, text.size() - at);
}

// The length of the string token at the start of `text`: up to the first quote that no
// odd run of backslashes escapes.
std::size_t string_token_length(std::string_view text, const TokenIndex* known) {
  if (known != nullptr) {
    if (const TokenIndex::Entry* entry = known->find(text.data())) return entry->token.size();
  }
  // Starts after the opening quote, which would otherwise be taken for the closing one.
  std::size_t at = 1;
  // Sixteen bytes at a time while they are there, then byte by byte.
  while (at + sizeof(ByteBlock) <= text.size()) {
    const ByteBlock block = load_byte_block(text.data() + at);
    const std::size_t plain = bytes_before_stop((block == '"') | (block == '\\'));
    at += plain;
    if (plain == sizeof(ByteBlock)) continue;
    if (text[at] == '"') return at + 1;
    at += 2;  // the backslash and the byte it escapes
  }
  for (;; ++at) {
    if (text[at] == '"') return at + 1;
    if (text[at] == '\\') ++at;  // past the escaped byte
  }
}

unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

unsigned hex_unit(std::string_view digits) {
  unsigned unit = 0;
  // For "00e9" the unit goes 0, 0, 14, then 14 * 16 + 9 = 233.
  for (const char c : digits.substr(0, 4)) unit = unit * 16 + hex_digit(c);
  return unit;
}

// The code point of the escape at the start of `text` (after its backslash), and the
// bytes it takes.
std::pair<char32_t, std::size_t> read_escape(std::string_view text) {
  switch (text[0]) {
    case 'b':
      return {0x08, 1};
    case 'f':
      return {0x0C, 1};
    case 'n':
      return {0x0A, 1};
    case 'r':
      return {0x0D, 1};
    case 't':
      return {0x09, 1};
    case 'u':
      break;
    default:  // '"', '\\' and '/' stand for themselves
      return {static_cast<unsigned char>(text[0]), 1};
  }
  const unsigned high = hex_unit(text.substr(1));
  // Five bytes are the u and its four digits; only the first half of a surrogate pair goes on.
  if (high < 0xD800 || high > 0xDBFF) return {high, 5};
  const unsigned low = hex_unit(text.substr(7));
  return {0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), 11};
}

}  // namespace

// The first byte decides, so the value must not be empty or begin with white space.
Kind kind_of(std::string_view value) {
  switch (value[0]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
    case 'n':
      return Kind::Literal;
    default:
      return Kind::Number;
  }
}

// The text may run on past the value; only its start has to be exact.
std::size_t value_length(std::string_view text, const TokenIndex* known) {
  switch (kind_of(text)) {
    case Kind::String:
      return string_token_length(text, known);
    case Kind::Object:
    case Kind::Array: {
      if (known != nullptr) {
        // A length of zero means the index does not know this container, and it is scanned
        // instead.
        if (const std::size_t length = known->container_length(text.data())) return length;
      }
      // One depth serves both bracket kinds, since checked text nests them properly. In {"a":[1]}
      // it goes 1, 2, 1, 0 and the length is 9. Strings are jumped over whole, so brackets inside
      // them do not count.
      std::size_t depth = 0;
      std::size_t at = 0;
      while (true) {
        const char c = text[at];
        if (c == '"') {
          at += string_token_length(text.substr(at), known);
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return at + 1;
        }
        ++at;
      }
    }
    default: {
      std::size_t at = 0;
      while (at < text.size() && !is_white_space(text[at]) && text[at] != ',' && text[at] != '}' &&
             text[at] != ']') {
        ++at;
      }
      return at;
    }
  }
}

std::optional<Member> Members::next() {
  rest_ = skip_white_space(rest_);
  if (rest_.front() == ',') rest_ = skip_white_space(rest_.substr(1));
  // The closing brace is not consumed, so a further call ends the walk again.
  if (rest_.front() == '}') return std::nullopt;
  Member member;
  // The key keeps its quotes and escapes; decoding is left to the caller.
  member.key = std::string_view(rest_.data(), string_token_length(rest_, known_));
  rest_.remove_prefix(member.key.size());
  rest_ = skip_white_space(rest_);  // at the colon
  rest_.remove_prefix(1);
  rest_ = skip_white_space(rest_);
  member.value = std::string_view(rest_.data(), value_length(rest_, known_));
  rest_.remove_prefix(member.value.size());
  return member;
}

std::optional<std::string_view> Elements::next() {
  rest_ = skip_white_space(rest_);
  if (rest_.front() == ',') rest_ = skip_white_space(rest_.substr(1));
  if (rest_.front() == ']') return std::nullopt;
  // For "1, 2]" the first call yields "1" and leaves ", 2]"; the next one passes the comma and
  // yields "2".
  const std::string_view element = rest_.substr(0, value_length(rest_, known_));
  rest_.remove_prefix(element.size());
  return element;
}

void for_each_part(std::string_view token, const std::function<void(std::string_view)>& on_run,
                   const std::function<void(char32_t)>& on_code_point, const TokenIndex* known) {
  std::string_view rest = token.substr(1, token.size() - 2);
  if (known != nullptr) {
    const TokenIndex::Entry* entry = known->find(token.data());
    if (entry != nullptr && !entry->escaped) {
      on_run(rest);
      return;
    }
  }
  while (!rest.empty()) {
    const std::size_t escape = rest.find('\\');
    // Two escapes in a row have no run between them. Without a further escape the position is
    // npos, and the run is all that remains.
    if (escape != 0) on_run(rest.substr(0, escape));
    if (escape == std::string_view::npos) return;
    const auto [code_point, length] = read_escape(rest.substr(escape + 1));
    on_code_point(code_point);
    rest.remove_prefix(escape + 1 + length);
  }
}

std::string decode_string(std::string_view token) {
  const std::string_view inside = token.substr(1, token.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return std::string(inside);
  std::string text;
  for_each_part(
      token, [&](std::string_view run) { text += run; },
      [&](char32_t code_point) { util::append_utf8(text, code_point); });
  return text;
}

std::string_view string_text(std::string_view token, std::forward_list<std::string>& decoded) {
  const std::string_view inside = token.substr(1, token.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return inside;
  // List nodes stay where they are when others are added, so views of earlier strings remain valid
  // as long as the list lives.
  return decoded.emplace_front(decode_string(token));
}

bool escaped_string_equals(std::string_view token, std::string_view word) {
  const std::string_view inside = token.substr(1, token.size() - 2);
  // An escape of six bytes stands for at least one byte of text.
  if (inside.size() > 6 * word.size()) return false;
  // Up to its first escape a token that stands for `word` holds the word's own bytes: so
  // where the two first differ, the token holds a backslash, or the word held one before.
  const std::size_t same = std::ranges::mismatch(inside, word).in1 - inside.begin();
  if (same < inside.size() && inside[same] != '\\' &&
      inside.substr(0, same).find('\\') == std::string_view::npos) {
    return false;
  }
  // A token that is a mere beginning of the word, such as "mod" for "model", also gets here and
  // fails the plain comparison.
  if (inside.find('\\') == std::string_view::npos) return inside == word;
  return decode_string(token) == word;
}

// Pieces reach at least piece_size bytes, except the last; an empty string yields none. piece_size
// must be above zero, or a run would never get shorter.
void decode_string_pieces(std::string_view token, std::size_t piece_size,
                          const std::function<bool(std::string_view)>& take,
                          const TokenIndex* known) {
  std::string piece;
  bool taking = true;
  const auto hand_over = [&] {
    // The piece is cleared and reused after the call, so take must not keep the view. Once it
    // returns false, the remaining parts are still walked but ignored.
    taking = take(piece);
    piece.clear();
  };
  const auto add_run = [&](std::string_view run) {
    while (taking && !run.empty()) {
      std::size_t length = run.size();
      if (piece.size() + length > piece_size) {
        // Cut after the first character that ends at or past the piece size.
        length = piece_size - piece.size();
        // Bytes of the form 10xxxxxx continue a character. With a size of 4, "abc" followed by a
        // two-byte character is cut at 5, not in its middle.
        while (length < run.size() && (static_cast<unsigned char>(run[length]) & 0xC0) == 0x80) {
          ++length;
        }
      }
      piece += run.substr(0, length);
      run.remove_prefix(length);
      if (piece.size() >= piece_size) hand_over();
    }
  };
  for_each_part(
      token, add_run,
      [&](char32_t code_point) {
        std::string encoded;
        util::append_utf8(encoded, code_point);
        add_run(encoded);
      },
      known);
  if (taking && !piece.empty()) take(piece);
}

// Matches whole strings, not parts of them, and counts member names as well as values at any
// depth.
bool holds_word(std::string_view value, std::string_view word, const TokenIndex* known) {
  switch (kind_of(value)) {
    case Kind::String:
      return string_equals(value, word);
    case Kind::Object: {
      Members members(value, known);
      while (const auto member = members.next()) {
        if (string_equals(member->key, word) || holds_word(member->value, word, known)) return true;
      }
      return false;
    }
    case Kind::Array: {
      Elements elements(value, known);
      while (const auto element = elements.next()) {
        if (holds_word(*element, word, known)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace tesmari::daemon::proxy::json_text
