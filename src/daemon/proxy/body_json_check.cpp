#include "daemon/proxy/body_json_check.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/byte_block.hpp"

namespace tesmari::daemon::proxy {
namespace {

// How many of the sixteen bytes at `at` come before the first quote, backslash, byte
// below 0x20 or byte that is not ASCII: the bytes a string's fast path must stop at.
std::size_t bytes_before_string_stop(const char* at) {
  const ByteBlock block = load_byte_block(at);
  return bytes_before_stop((block < 0x20) | (block == '"') | (block == '\\'));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The recursive descent of the checker; `at_` moves over the text.
class Checker {
 public:
  explicit Checker(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::expected<CheckedBody, BodyJsonFault> document() {
    if (!skip_byte_order_mark()) return std::unexpected(BodyJsonFault::NotJson);
    skip_white_space();
    CheckedBody checked;
    const char* start = at_;
    tokens_ = &checked.tokens;
    const bool read = peek() == '{' ? object(1, &checked.members) : value(0);
    if (!read) return std::unexpected(BodyJsonFault::NotJson);
    checked.escapes = escapes_;
    checked.value = std::string_view(start, at_ - start);
    skip_white_space();
    if (at_ != end_) return std::unexpected(BodyJsonFault::NotJson);
    if (too_deep_) return std::unexpected(BodyJsonFault::TooDeep);
    return checked;
  }

 private:
  char peek() const { return at_ == end_ ? '\0' : *at_; }
  std::size_t left() const { return end_ - at_; }

  bool skip_byte_order_mark() {
    if (static_cast<unsigned char>(peek()) != 0xEF) return true;
    if (left() < 3 || static_cast<unsigned char>(at_[1]) != 0xBB ||
        static_cast<unsigned char>(at_[2]) != 0xBF) {
      return false;
    }
    at_ += 3;
    return true;
  }

  void skip_white_space() {
    while (at_ != end_ && json_text::is_white_space(*at_)) ++at_;
  }

  // A value inside `depth` arrays and objects.
  bool value(std::size_t depth) {
    switch (peek()) {
      case '{':
        return depth < kMaxBodyJsonDepth ? object(depth + 1, nullptr) : value_beyond_limit();
      case '[':
        return depth < kMaxBodyJsonDepth ? array(depth + 1) : value_beyond_limit();
      default:
        return scalar();
    }
  }

  // A string, literal or number.
  bool scalar() {
    switch (peek()) {
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // An object or array, noted in the index of the text.
  bool object(std::size_t depth, decltype(CheckedBody::members)* members) {
    const std::size_t place = tokens_->open_container(at_);
    if (!object_items(depth, members)) return false;
    tokens_->close_container(place, at_);
    return true;
  }
  bool array(std::size_t depth) {
    const std::size_t place = tokens_->open_container(at_);
    if (!array_items(depth)) return false;
    tokens_->close_container(place, at_);
    return true;
  }

  bool object_items(std::size_t depth, decltype(CheckedBody::members)* members) {
    ++at_;
    skip_white_space();
    if (peek() == '}') {
      ++at_;
      return true;
    }
    while (true) {
      std::string_view key_token;
      if (!member_key(key_token)) return false;
      const char* start = at_;
      if (!value(depth)) return false;
      if (members) members->push_back({key_token, std::string_view(start, at_ - start)});
      const auto closed = after_item('}');
      if (!closed) return false;
      if (*closed) return true;
    }
  }

  bool array_items(std::size_t depth) {
    ++at_;
    skip_white_space();
    if (peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      if (!value(depth)) return false;
      const auto closed = after_item(']');
      if (!closed) return false;
      if (*closed) return true;
    }
  }

  // A member's key (its token in `key`), its colon and the white space after them.
  bool member_key(std::string_view& key) {
    const char* start = at_;
    if (peek() != '"' || !string()) return false;
    key = std::string_view(start, at_ - start);
    skip_white_space();
    if (peek() != ':') return false;
    ++at_;
    skip_white_space();
    return true;
  }

  // An array or object that opens deeper than the nesting limit: checked all the same,
  // so that a body beyond the limit is told from one that is not JSON at all, but without
  // recursion, its open brackets on a stack of their own.
  bool value_beyond_limit() {
    too_deep_ = true;
    std::vector<bool> open_objects;  // per open bracket, whether it opened an object
    std::string_view key;
    while (true) {
      // At the start of a value.
      const char opening = peek();
      if (opening == '{' || opening == '[') {
        ++at_;
        skip_white_space();
        if (peek() == (opening == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open_objects.push_back(opening == '{');
          if (opening == '{' && !member_key(key)) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: the brackets that close after it, then the next item's start.
      while (true) {
        if (open_objects.empty()) return true;
        skip_white_space();
        const bool in_object = open_objects.back();
        if (peek() == (in_object ? '}' : ']')) {
          ++at_;
          open_objects.pop_back();
          continue;
        }
        if (peek() != ',') return false;
        ++at_;
        skip_white_space();
        if (in_object && !member_key(key)) return false;
        break;
      }
    }
  }

  // Past the closing bracket (true) or the comma and white space (false) after an item;
  // nothing when neither follows.
  std::optional<bool> after_item(char closing) {
    skip_white_space();
    if (peek() == closing) {
      ++at_;
      return true;
    }
    if (peek() != ',') return std::nullopt;
    ++at_;
    skip_white_space();
    return false;
  }

  bool string() {
    const char* start = at_;
    bool escaped = false;
    ++at_;
    while (true) {
      while (left() >= sizeof(ByteBlock)) {
        const std::size_t plain = bytes_before_string_stop(at_);
        at_ += plain;
        if (plain < sizeof(ByteBlock)) break;
      }
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        tokens_->note(std::string_view(start, at_ - start), escaped);
        escapes_ = escapes_ || escaped;
        return true;
      }
      if (byte == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (byte >= 0x80) {
        if (!utf8_sequence()) return false;
      } else if (byte < 0x20) {
        return false;
      } else {
        ++at_;
      }
    }
  }

  bool escape() {
    ++at_;
    switch (peek()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++at_;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    ++at_;
    const auto high = hex_unit();
    if (!high || (*high >= 0xDC00 && *high <= 0xDFFF)) return false;
    if (*high < 0xD800 || *high > 0xDBFF) return true;
    // A high surrogate stands only in front of an escaped low one.
    if (left() < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    const auto low = hex_unit();
    return low && *low >= 0xDC00 && *low <= 0xDFFF;
  }

  std::optional<unsigned> hex_unit() {
    if (left() < 4) return std::nullopt;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      if (!is_hex_digit(c)) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
  }

  // One well-formed UTF-8 sequence of two to four bytes.
  bool utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*at_);
    std::size_t continuation = 2;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      // the defaults
    } else if (lead == 0xF0) {
      continuation = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      continuation = 3;
    } else if (lead == 0xF4) {
      continuation = 3;
      high = 0x8F;
    } else {
      return false;
    }
    if (left() <= continuation) return false;
    for (std::size_t i = 1; i <= continuation; ++i) {
      const auto byte = static_cast<unsigned char>(at_[i]);
      const unsigned char min = i == 1 ? low : 0x80;
      const unsigned char max = i == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    at_ += continuation + 1;
    return true;
  }

  bool digits() {
    const char* start = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    return at_ != start;
  }

  // A number of any size: parse_body_json keeps one that no double holds as its text.
  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (left() < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  const char* at_;
  const char* end_;
  TokenIndex* tokens_ = nullptr;  // where document() notes the long strings and containers
  bool escapes_ = false;          // whether a string read so far held an escape
  bool too_deep_ = false;         // whether arrays or objects nested beyond the limit
};

}  // namespace

std::expected<CheckedBody, BodyJsonFault> check_body_json(std::string_view body) {
  return Checker(body).document();
}

}  // namespace tesmari::daemon::proxy
