/*
 * Builds the answers that handlers return. The plain-text and JSON builders start from
 * empty_response and move the finished text in as a complete body, and the JSON ones all pass
 * through json_text_response, which sets their content type. stream_response instead takes its
 * headers from the caller.
 */
#include "net/response.hpp"

#include <nlohmann/json.hpp>

namespace tesmari::net {

namespace {

template <typename Json>
Response json_answer(std::uint16_t status, const Json& value) {
  // The indent of -1 puts the text on one line, and the replace handler keeps dump from throwing
  // on bad UTF-8.
  return json_text_response(status,
                            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Response empty_response(std::uint16_t status) {
  Response response;
  response.status = status;
  return response;
}

Response text_response(std::uint16_t status, std::string text) {
  Response response = empty_response(status);
  response.headers.append("content-type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  return response;
}

Response json_response(std::uint16_t status, const nlohmann::json& value) {
  return json_answer(status, value);
}

Response json_response(std::uint16_t status, const nlohmann::ordered_json& value) {
  return json_answer(status, value);
}

Response json_text_response(std::uint16_t status, std::string text) {
  Response response = empty_response(status);
  response.headers.append("content-type", "application/json");
  response.body = std::move(text);
  return response;
}

Response error_response(std::uint16_t status, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  return json_response(status, body);
}

Response stream_response(std::uint16_t status, Headers headers,
                         std::unique_ptr<BodyStream> stream) {
  Response response;
  response.status = status;
  response.headers = std::move(headers);
  // Moving the pointer in makes the body variant hold a stream, which the response then owns.
  response.body = std::move(stream);
  return response;
}

}  // namespace tesmari::net
