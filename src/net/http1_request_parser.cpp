#include "net/http1_request_parser.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace tesmari::net {

namespace {

namespace http = boost::beast::http;

// Room for the fields of a usual head, made at once.
constexpr std::size_t kFieldsReserved = 16;
// Up to this many fields, a new one is compared with each before it.
constexpr std::size_t kFieldsSearched = 32;

std::string_view trim_whitespace(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return lower(x) < lower(y);
  });
}

// Moves every field that repeats an earlier name up to the last field of that name, the
// others keeping their order.
Headers grouped_by_name(const Headers& fields) {
  const auto& entries = fields.entries();
  // Each field's group: the position of the first field of its name.
  std::vector<std::size_t> by_name(entries.size());
  std::iota(by_name.begin(), by_name.end(), std::size_t{0});
  std::stable_sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
    return name_less(entries[a].name, entries[b].name);
  });
  std::vector<std::size_t> group(entries.size());
  for (std::size_t i = 0; i < by_name.size(); ++i) {
    const bool same_as_before =
        i > 0 && header_name_equals(entries[by_name[i]].name, entries[by_name[i - 1]].name);
    group[by_name[i]] = same_as_before ? group[by_name[i - 1]] : by_name[i];
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return group[a] < group[b]; });
  Headers grouped;
  grouped.reserve(entries.size());
  for (const std::size_t i : order) grouped.append(entries[i].name, entries[i].value);
  return grouped;
}

}  // namespace

void Http1RequestParser::on_request_impl(verb, string_view method_text, string_view target,
                                         int version, error_code&) {
  head_.method.assign(method_text.data(), method_text.size());
  head_.target.assign(target.data(), target.size());
  head_.headers.reserve(kFieldsReserved);
  version_ = static_cast<unsigned>(version);
  head_.version = version >= 11 ? HttpVersion::Http11 : HttpVersion::Http10;
}

void Http1RequestParser::on_field_impl(field, string_view name_text, string_view value,
                                       error_code&) {
  const std::string_view name(name_text.data(), name_text.size());
  // A short head is searched for the name; a long one is grouped whether it repeats
  // one or not (which keeps both costs in bounds).
  if (!repeated_name_) {
    repeated_name_ =
        head_.headers.size() >= kFieldsSearched ||
        std::any_of(head_.headers.begin(), head_.headers.end(),
                    [&](const Headers::Entry& e) { return header_name_equals(e.name, name); });
  }
  head_.headers.append(std::string(name),
                       std::string(trim_whitespace(std::string_view(value.data(), value.size()))));
}

void Http1RequestParser::on_header_impl(error_code&) {
  if (repeated_name_) head_.headers = grouped_by_name(head_.headers);
  const auto connection = head_.headers.get("connection");
  wants_keep_alive_ = version_ >= 11
                          ? !connection || !http::token_list(*connection).exists("close")
                          : connection && http::token_list(*connection).exists("keep-alive");
  const auto expect = head_.headers.get("expect");
  expects_continue_ = version_ >= 11 && expect && header_name_equals(*expect, "100-continue");
}

std::size_t Http1RequestParser::on_body_impl(string_view body, error_code& ec) {
  if (!room_) {
    ec = http::error::need_buffer;
    return 0;
  }
  const std::size_t taken = std::min(room_left_, body.size());
  std::memcpy(room_, body.data(), taken);
  room_ += taken;
  room_left_ -= taken;
  if (taken < body.size()) ec = http::error::need_buffer;
  return taken;
}

std::size_t Http1RequestParser::on_chunk_body_impl(std::uint64_t, string_view body,
                                                   error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace tesmari::net
