#pragma once
// The request extractors of the API routes: a JSON body or a query string read into a
// described record, with the framework's standard refusals as ready answers (plain-text
// bodies):
//
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"   (over the route's
//                                                                     limit, 2 MiB unless set)
//   400 "Failed to buffer the request body: {read error}"
//   400 "Failed to parse the request body as JSON: {message}"        (not JSON)
//   422 "Failed to deserialize the JSON body into the target type: {message}"
//   400 "Failed to deserialize query string: {message}"
//
// Use:
//   auto body = co_await net::json_body<LoadRequest>(request);
//   if (!body) co_return std::move(body.error());

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/json_record.hpp"
#include "net/query_record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::net {

// The largest JSON body the extractor buffers on a route without a limit of its own.
inline constexpr std::size_t kJsonBodyLimit = kDefaultBodyLimit;

// "application/json" or "application/<anything>+json", parameters allowed, letter case
// ignored.
bool is_json_content_type(std::string_view value);

// The body text of a JSON request, or the 415/413/400 refusal.
boost::asio::awaitable<std::expected<std::string, Response>> read_json_body_text(Request& request);
// The 400 or 422 refusal for a record that did not read.
Response json_rejection(const JsonError& error);
// The 400 refusal for a query string that did not read.
Response query_rejection(std::string_view message);

template <JsonRecord Record>
boost::asio::awaitable<std::expected<Record, Response>> json_body(Request& request) {
  auto text = co_await read_json_body_text(request);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto record = read_json_record<Record>(*text);
  if (!record) co_return std::unexpected(json_rejection(record.error()));
  co_return std::move(*record);
}

template <DescribedRecord Record>
std::expected<Record, Response> query(const Request& request) {
  auto record = read_query_record<Record>(request.query());
  if (!record) return std::unexpected(query_rejection(record.error()));
  return std::move(*record);
}

}  // namespace tesmari::net
