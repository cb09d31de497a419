#include "util/json_read.hpp"

#include <limits>
#include <utility>

namespace tesmari::util {
namespace {

using nlohmann::json;

// Builds the value through `Builder` (one of nlohmann's DOM builders) and stops the parse
// as soon as an array or object opens beyond kMaxJsonDepth. nlohmann's own parser keeps
// its nesting on the heap, so only the values built from it could recurse deeply: the
// limit keeps every later copy, comparison and dump of them shallow.
template <typename Builder>
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Builder& builder) : builder_(builder) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return open() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return open() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool open() { return ++depth_ <= kMaxJsonDepth; }

  Builder& builder_;
  std::size_t depth_ = 0;
};

template <typename Builder>
bool parse_through(std::string_view text, Builder& builder) {
  DepthLimitedBuilder<Builder> limited(builder);
  return json::sax_parse(text, &limited) && !builder.is_errored();
}

}  // namespace

std::optional<json> parse_json(std::string_view text, const json::parser_callback_t& filter) {
  // nlohmann reads a NUL byte as the end of the input; in JSON it can only be an error.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  json value;
  bool parsed = false;
  if (filter) {
    nlohmann::detail::json_sax_dom_callback_parser<json> builder(value, filter, false);
    parsed = parse_through(text, builder);
  } else {
    nlohmann::detail::json_sax_dom_parser<json> builder(value, false);
    parsed = parse_through(text, builder);
  }
  if (!parsed || value.is_discarded()) return std::nullopt;
  return value;
}

const json* find_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto member = value.find(key);
  return member == value.end() ? nullptr : &*member;
}

json* find_member(json& value, std::string_view key) {
  return const_cast<json*>(find_member(std::as_const(value), key));
}

const std::string* find_string_member(const json& value, std::string_view key) {
  const json* member = find_member(value, key);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> json_u64(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::int64_t> json_i64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace tesmari::util
