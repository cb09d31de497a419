#include "net/json_reader.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "util/ascii_digit.hpp"
#include "util/debug_quoted.hpp"
#include "util/float_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::net {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// How "invalid type" messages name a value.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::string:
      return "string " + util::debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`",
                         util::shortest_positional_with_point(value.get<double>()));
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace

int JsonReader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

JsonError JsonReader::error(JsonError::Kind kind, std::string_view what, std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? index : index - line_start - 1;
  std::string path;
  for (const PathSegment& segment : path_) {
    if (const auto* index_segment = std::get_if<std::size_t>(&segment)) {
      path += fmt::format("[{}]", *index_segment);
    } else {
      if (!path.empty()) path += '.';
      path += std::get<std::string>(segment);
    }
  }
  return JsonError{kind, fmt::format("{}{}{} at line {} column {}", path, path.empty() ? "" : ": ",
                                     what, line, column)};
}

JsonError JsonReader::syntax(std::string_view what) const {
  return error(JsonError::Kind::Syntax, what, pos_);
}

JsonError JsonReader::syntax_at_next(std::string_view what) {
  return error(JsonError::Kind::Syntax, what, std::min(pos_ + 1, text_.size()));
}

JsonError JsonReader::data(std::string_view what) const {
  return error(JsonError::Kind::Data, what, pos_);
}

JsonError JsonReader::invalid_type(std::string_view expected) {
  const int c = peek();
  if (c == '[' || c == '{') {
    return data(
        fmt::format("invalid type: {}, expected {}", c == '[' ? "sequence" : "map", expected));
  }
  nlohmann::json value;
  if (auto parsed = parse_value(&value); !parsed) return parsed.error();
  return data(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::expected<void, JsonError> JsonReader::enter() {
  if (++depth_ > kMaxJsonDepth) return std::unexpected(syntax("recursion limit exceeded"));
  return {};
}

std::expected<void, JsonError> JsonReader::parse_value(nlohmann::json* out) {
  const int c = peek();
  switch (c) {
    case -1:
      return std::unexpected(syntax_at_next("EOF while parsing a value"));
    case 'n':
    case 't':
    case 'f': {
      const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      if (auto parsed = parse_literal(word); !parsed) return parsed;
      if (out) *out = c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't');
      return {};
    }
    case '"': {
      ++pos_;
      auto text = parse_string();
      if (!text) return std::unexpected(std::move(text.error()));
      if (out) *out = std::move(*text);
      return {};
    }
    case '[':
      return parse_array(out);
    case '{':
      return parse_object(out);
    default:
      if (c == '-' || is_digit(c)) {
        const std::size_t start = pos_;
        auto number = parse_number(at_kept_member());
        if (!number) return std::unexpected(std::move(number.error()));
        keep_number_text(start);
        if (out) *out = std::move(*number);
        return {};
      }
      return std::unexpected(syntax_at_next("expected value"));
  }
}

std::expected<void, JsonError> JsonReader::parse_literal(std::string_view word) {
  ++pos_;
  for (const char expected : word.substr(1)) {
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
    if (text_[pos_++] != expected) return std::unexpected(syntax("expected ident"));
  }
  return {};
}

std::expected<std::string, JsonError> JsonReader::parse_string() {
  std::string out;
  const auto read_hex4 = [this]() -> std::expected<std::uint32_t, JsonError> {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a string"));
      const int digit = util::ascii_hex_value(text_[pos_++]);
      if (digit < 0) return std::unexpected(syntax("invalid escape"));
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  };
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      if (++pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a string"));
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = read_hex4();
          if (!unit) return std::unexpected(std::move(unit.error()));
          std::uint32_t cp = *unit;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::unexpected(syntax("invalid unicode code point"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return std::unexpected(syntax_at_next("lone leading surrogate in hex escape"));
            }
            pos_ += 2;
            auto low = read_hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return std::unexpected(syntax("lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          util::append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(syntax("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(
          syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    const std::size_t length = util::utf8_sequence_length(text_, pos_);
    if (length == 0) {
      ++pos_;
      return std::unexpected(syntax("invalid unicode code point"));
    }
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }
}

std::expected<nlohmann::json, JsonError> JsonReader::parse_number(bool text_is_enough) {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const auto at = [this](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  const auto skip_digits = [&] {
    while (is_digit(at(pos_))) ++pos_;
  };
  // Fraction and exponent need at least one digit.
  const auto digits_required = [&]() -> std::expected<void, JsonError> {
    if (pos_ >= text_.size()) return std::unexpected(syntax_at_next("EOF while parsing a value"));
    if (!is_digit(at(pos_))) return std::unexpected(syntax_at_next("invalid number"));
    skip_digits();
    return {};
  };

  if (at(pos_) == '0') {
    ++pos_;
    if (is_digit(at(pos_))) return std::unexpected(syntax_at_next("invalid number"));
  } else if (is_digit(at(pos_))) {
    skip_digits();
  } else {
    return std::unexpected(syntax_at_next("invalid number"));
  }
  bool is_float = false;
  bool negative_exponent = false;
  if (at(pos_) == '.') {
    ++pos_;
    is_float = true;
    if (auto digits = digits_required(); !digits) return std::unexpected(std::move(digits.error()));
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    ++pos_;
    is_float = true;
    if (at(pos_) == '+' || at(pos_) == '-') negative_exponent = text_[pos_++] == '-';
    if (auto digits = digits_required(); !digits) return std::unexpected(std::move(digits.error()));
  }

  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    if (negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
    }
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
  // Out of range: too small rounds to zero, too large is an error unless only the text
  // is wanted (a JSON-RPC id repeated as written, say).
  if (!negative_exponent) {
    if (text_is_enough) return nlohmann::json();
    return std::unexpected(syntax("number out of range"));
  }
  return nlohmann::json(negative ? -0.0 : 0.0);
}

bool JsonReader::at_kept_member() const {
  if (!kept_member_ || path_.size() != 1) return false;
  const auto* member = std::get_if<std::string>(&path_.front());
  return member != nullptr && *member == *kept_member_;
}

void JsonReader::keep_number_text(std::size_t start) {
  if (at_kept_member()) kept_number_text_ = text_.substr(start, pos_ - start);
}

std::expected<void, JsonError> JsonReader::read_container(char close, const ItemReader& read_item) {
  ++pos_;
  if (auto entered = enter(); !entered) return entered;
  const std::string_view what = close == ']' ? "a list" : "an object";
  if (peek() != close) {
    for (std::size_t index = 0;; ++index) {
      if (auto item = read_item(index); !item) return item;
      const int c = peek();
      if (c == close) break;
      if (c == -1)
        return std::unexpected(syntax_at_next(fmt::format("EOF while parsing {}", what)));
      if (c != ',')
        return std::unexpected(syntax_at_next(fmt::format("expected `,` or `{}`", close)));
      ++pos_;
      if (peek() == close) return std::unexpected(syntax_at_next("trailing comma"));
    }
  }
  ++pos_;
  --depth_;
  return {};
}

std::expected<void, JsonError> JsonReader::parse_array(nlohmann::json* out) {
  if (out) *out = nlohmann::json::array();
  return read_container(']', [this, out](std::size_t index) -> std::expected<void, JsonError> {
    nlohmann::json element;
    if (out) path_.emplace_back(index);
    auto parsed = parse_value(out ? &element : nullptr);
    if (out) path_.pop_back();
    if (parsed && out) out->push_back(std::move(element));
    return parsed;
  });
}

std::expected<void, JsonError> JsonReader::expect_member_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return std::unexpected(syntax_at_next("EOF while parsing an object"));
  return std::unexpected(syntax_at_next("expected `:`"));
}

std::expected<void, JsonError> JsonReader::parse_object(nlohmann::json* out) {
  return read_members(out, [this, out](const std::string& key) -> std::expected<void, JsonError> {
    if (out && out->contains(key))
      return std::unexpected(data(fmt::format("duplicate field `{}`", key)));
    if (auto colon = expect_member_colon(); !colon) return colon;
    if (out) path_.emplace_back(key);
    auto parsed = parse_value(out ? &(*out)[key] : nullptr);
    if (out) path_.pop_back();
    return parsed;
  });
}

std::expected<void, JsonError> JsonReader::read_members(nlohmann::json* out,
                                                        const MemberReader& read_member) {
  if (out) *out = nlohmann::json::object();
  return read_container('}', [&](std::size_t) -> std::expected<void, JsonError> {
    const int quote = peek();
    if (quote == -1) return std::unexpected(syntax_at_next("EOF while parsing an object"));
    if (quote != '"') return std::unexpected(syntax_at_next("key must be a string"));
    ++pos_;
    auto key = parse_string();
    if (!key) return std::unexpected(std::move(key.error()));
    return read_member(*key);
  });
}

std::expected<bool, JsonError> JsonReader::read_bool() {
  const int c = peek();
  if (c != 't' && c != 'f') return std::unexpected(invalid_type("a boolean"));
  if (auto parsed = parse_literal(c == 't' ? "true" : "false"); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return c == 't';
}

std::expected<std::string, JsonError> JsonReader::read_string() {
  if (peek() != '"') return std::unexpected(invalid_type("a string"));
  ++pos_;
  return parse_string();
}

std::expected<std::uint64_t, JsonError> JsonReader::read_u64() {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("u64"));
  auto number = parse_number();
  if (!number) return std::unexpected(std::move(number.error()));
  if (number->is_number_unsigned()) return number->get<std::uint64_t>();
  if (number->is_number_integer()) {
    return std::unexpected(data(fmt::format("invalid value: {}, expected u64", describe(*number))));
  }
  return std::unexpected(data(fmt::format("invalid type: {}, expected u64", describe(*number))));
}

std::expected<nlohmann::json, JsonError> JsonReader::read_any() {
  nlohmann::json value;
  if (auto parsed = parse_value(&value); !parsed) return std::unexpected(std::move(parsed.error()));
  return value;
}

std::expected<JsonReader::ValueWithNumberText, JsonError> JsonReader::read_any_keeping_number_text(
    std::string_view key) {
  kept_member_ = key;
  kept_number_text_.reset();
  auto value = read_any();
  kept_member_.reset();
  if (!value) return std::unexpected(std::move(value.error()));
  return ValueWithNumberText{std::move(*value), kept_number_text_};
}

std::expected<JsonObject, JsonError> JsonReader::read_object() {
  if (peek() != '{') return std::unexpected(invalid_type("a map"));
  JsonObject object;
  if (auto parsed = parse_object(&object.members); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return object;
}

std::expected<bool, JsonError> JsonReader::read_null() {
  if (peek() != 'n') return false;
  if (auto parsed = parse_literal("null"); !parsed)
    return std::unexpected(std::move(parsed.error()));
  return true;
}

std::expected<void, JsonError> JsonReader::read_record(std::string_view record_name,
                                                       std::span<const FieldShape> fields,
                                                       const FieldReader& read_field) {
  const int c = peek();
  if (c == '{') return read_record_object(fields, read_field);
  if (c == '[') return read_record_array(record_name, fields, read_field);
  return std::unexpected(invalid_type(fmt::format("struct {}", record_name)));
}

std::expected<void, JsonError> JsonReader::read_record_object(std::span<const FieldShape> fields,
                                                              const FieldReader& read_field) {
  std::vector<bool> seen(fields.size(), false);
  auto members =
      read_members(nullptr, [&](const std::string& key) -> std::expected<void, JsonError> {
        const auto found = std::find_if(fields.begin(), fields.end(),
                                        [&](const FieldShape& f) { return f.name == key; });
        const auto index = static_cast<std::size_t>(found - fields.begin());
        if (found != fields.end() && seen[index]) {
          return std::unexpected(data(fmt::format("duplicate field `{}`", key)));
        }
        if (auto colon = expect_member_colon(); !colon) return colon;
        path_.emplace_back(key);
        std::expected<void, JsonError> value;
        if (found == fields.end()) {
          value = parse_value(nullptr);
        } else {
          seen[index] = true;
          value = read_field(index, *this);
        }
        path_.pop_back();
        return value;
      });
  if (!members) return members;
  if (const auto missing = first_missing_field(fields, seen)) {
    return std::unexpected(data(fmt::format("missing field `{}`", *missing)));
  }
  return {};
}

std::expected<void, JsonError> JsonReader::read_record_array(std::string_view record_name,
                                                             std::span<const FieldShape> fields,
                                                             const FieldReader& read_field) {
  ++pos_;
  if (auto entered = enter(); !entered) return entered;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    int c = peek();
    if (i > 0 && c == ',') {
      ++pos_;
      c = peek();
      if (c == ']') return std::unexpected(syntax_at_next("trailing comma"));
      if (c == -1) return std::unexpected(syntax_at_next("EOF while parsing a value"));
    } else if (c == ']') {
      ++pos_;
      return std::unexpected(
          data(fmt::format("invalid length {}, expected struct {} with {} element{}", i,
                           record_name, fields.size(), fields.size() == 1 ? "" : "s")));
    } else if (c == -1) {
      return std::unexpected(syntax_at_next("EOF while parsing a list"));
    } else if (i > 0) {
      return std::unexpected(syntax_at_next("expected `,` or `]`"));
    }
    path_.emplace_back(i);
    auto value = read_field(i, *this);
    path_.pop_back();
    if (!value) return value;
  }
  const int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c == -1) return std::unexpected(syntax_at_next("EOF while parsing a list"));
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(syntax_at_next("trailing comma"));
  }
  return std::unexpected(syntax_at_next("trailing characters"));
}

std::expected<void, JsonError> JsonReader::finish() {
  if (peek() == -1) return {};
  return std::unexpected(syntax_at_next("trailing characters"));
}

}  // namespace tesmari::net
