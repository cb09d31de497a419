#include "daemon/proxy/compact_json_text.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/json_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

using json_text::Kind;

void append_escaped(std::string& out, char32_t code_point) {
  switch (code_point) {
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    case 0x22:
      out += "\\\"";
      return;
    case 0x5C:
      out += "\\\\";
      return;
    default:
      if (code_point <= 0x1F) {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(code_point));
      } else {
        util::append_utf8(out, code_point);
      }
  }
}

void append_string_token(std::string& out, std::string_view token) {
  out += '"';
  // The bytes that stand for themselves in a checked string need no escape.
  json_text::for_each_part(
      token, [&](std::string_view run) { out += run; },
      [&](char32_t code_point) { append_escaped(out, code_point); });
  out += '"';
}

void append_number(std::string& out, std::string_view token) {
  const bool integer = token.find_first_of(".eE") == std::string_view::npos;
  // Up to 18 digits an integer reads and writes back as it is, except a negative zero.
  if (integer && token.size() <= 18 && token != "-0") {
    out += token;
    return;
  }
  out += parse_body_json(token)->dump();
}

void append_object(std::string& out, std::string_view object) {
  struct Entry {
    std::string key;
    std::string_view value;
  };
  std::vector<Entry> entries;
  json_text::Members members(object);
  while (const auto member = members.next()) {
    entries.push_back({json_text::decode_string(member->key), member->value});
  }
  std::ranges::stable_sort(entries, {}, &Entry::key);
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    if (!first) out += ',';
    first = false;
    append_compact_string(out, entries[i].key);
    out += ':';
    append_compact(out, entries[i].value);
  }
  out += '}';
}

void append_array(std::string& out, std::string_view array) {
  out += '[';
  json_text::Elements elements(array);
  bool first = true;
  while (const auto element = elements.next()) {
    if (!first) out += ',';
    first = false;
    append_compact(out, *element);
  }
  out += ']';
}

}  // namespace

void append_compact(std::string& out, std::string_view value) {
  switch (json_text::kind_of(value)) {
    case Kind::Object:
      append_object(out, value);
      return;
    case Kind::Array:
      append_array(out, value);
      return;
    case Kind::String:
      append_string_token(out, value);
      return;
    case Kind::Number:
      append_number(out, value);
      return;
    case Kind::Literal:
      out += value;
      return;
  }
}

void append_compact_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      out += text.substr(run, at - run);
      append_escaped(out, byte);
      run = at + 1;
    }
  }
  out += text.substr(run);
  out += '"';
}

}  // namespace tesmari::daemon::proxy
