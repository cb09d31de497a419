/*
 * Takes a JSON request body as text and turns each way that can fail into a plain-text response.
 * read_json_body_text checks the content type first, so a request of the wrong type is refused
 * without its body being read. Parsing happens elsewhere: json_rejection and query_rejection only
 * translate errors their callers already have.
 */
#include "net/extract.hpp"

#include <algorithm>

namespace tesmari::net {

namespace {

// Optional whitespace of HTTP: spaces and tabs.
constexpr std::string_view kWhitespace = " \t";

std::string_view trim_optional_whitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  // Text of whitespace alone must return here, since substr throws when its start is past the end.
  // Otherwise both ends are found: two spaces, "json" and a space give first 2, last 5 and a
  // length of 4.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

// A token of RFC 9110: visible ASCII without separators.
bool is_token(std::string_view text) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    // Bytes outside ASCII fail whether char is signed or not: as negative values they miss the
    // lower bound, as large ones the upper.
    return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return header_name_equals(a, b);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The size is compared first, as the subtraction would wrap around for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole value.
  const std::string_view essence = trim_optional_whitespace(value.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  // A second slash ends up in the subtype and fails the token test. "application/problem+json"
  // passes this line and the next, while "text/json" stops here and "application/jsonp" at the
  // next.
  if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
  if (!iequals(subtype, "json") && !ends_with_ignoring_case(subtype, "+json")) return false;
  // Each parameter is name=value; empty ones (a trailing ";") are let pass.
  std::string_view parameters =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  while (!parameters.empty()) {
    const std::size_t next = parameters.find(';');
    const std::string_view parameter = trim_optional_whitespace(parameters.substr(0, next));
    parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
    if (parameter.empty()) continue;
    const std::size_t eq = parameter.find('=');
    // The name must be a token and the value merely present: "charset=utf-8" passes, but
    // "charset", "charset=" and "charset =utf-8" make the whole content type invalid.
    if (eq == std::string_view::npos || !is_token(parameter.substr(0, eq)) ||
        eq + 1 == parameter.size()) {
      return false;
    }
  }
  return true;
}

boost::asio::awaitable<std::expected<std::string, Response>> read_json_body_text(Request& request) {
  const auto content_type = request.headers().get("content-type");
  if (!content_type || !is_json_content_type(*content_type)) {
    co_return std::unexpected(
        text_response(415, "Expected request with `Content-Type: application/json`"));
  }
  auto body = co_await request.read_body();
  if (!body) {
    const BodyError::Kind kind = body.error().kind;
    // Every kind of body error not named here falls through to 400.
    const std::uint16_t status = kind == BodyError::Kind::LengthLimit ? 413
                                 : kind == BodyError::Kind::Busy      ? 503
                                 : kind == BodyError::Kind::TooSlow   ? 408
                                                                      : 400;
    co_return std::unexpected(
        text_response(status, "Failed to buffer the request body: " + body.error().message));
  }
  co_return std::move(*body);
}

Response json_rejection(const JsonError& error) {
  // A syntax error means the text is not JSON at all, hence 400; every other kind is answered with
  // 422.
  if (error.kind == JsonError::Kind::Syntax) {
    return text_response(400, "Failed to parse the request body as JSON: " + error.message);
  }
  return text_response(
      422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

Response query_rejection(std::string_view message) {
  return text_response(400, "Failed to deserialize query string: " + std::string(message));
}

}  // namespace tesmari::net
