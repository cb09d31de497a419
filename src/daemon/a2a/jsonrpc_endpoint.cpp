/*
 * Turns one HTTP request into one JSON-RPC call and its response. The body is read and parsed with
 * the id's number text kept, the method name is mapped to an operation, and dispatch runs it with
 * a copy of the params. Failures before dispatch are answered with a null id, because no id has
 * been read by then; later outcomes, good or bad, carry the caller's id.
 */
#include "daemon/a2a/jsonrpc_endpoint.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/a2a/bearer_check.hpp"
#include "daemon/a2a/json_rpc.hpp"
#include "daemon/a2a/message_send.hpp"
#include "daemon/a2a/task_methods.hpp"
#include "net/json_reader.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::a2a {

namespace {

using nlohmann::json;

// Operations rather than names: several spellings share one value, and the cancel names map to
// GetTask, because stored tasks are already finished.
enum class Method { Send, GetTask, ListTasks, Stream, Unknown };

Method method_of(std::string_view name) {
  struct Name {
    std::string_view text;
    Method method;
  };
  // The size must equal the number of rows. A spare row would be zero-filled to an empty name with
  // Method::Send, and a call without a method, which is dispatched under an empty name, would then
  // match it.
  static constexpr std::array<Name, 11> kNames{{
      {"message/send", Method::Send},
      {"SendMessage", Method::Send},
      {"tasks/send", Method::Send},
      {"tasks/get", Method::GetTask},
      {"GetTask", Method::GetTask},
      {"tasks/cancel", Method::GetTask},
      {"CancelTask", Method::GetTask},
      {"tasks/list", Method::ListTasks},
      {"ListTasks", Method::ListTasks},
      {"message/stream", Method::Stream},
      {"SendStreamingMessage", Method::Stream},
  }};
  for (const Name& known : kNames) {
    if (known.text == name) return known.method;
  }
  return Method::Unknown;
}

// JSON-RPC errors keep HTTP status 200 by default; the busy refusal is the one caller that passes
// another status.
net::Response answer(std::string_view id, const RpcOutcome& outcome, std::uint16_t status = 200) {
  return net::json_text_response(status, rpc_response(id, outcome));
}

// The request as parsed, with the text of a number id as the caller wrote it.
using ParsedCall = net::JsonReader::ValueWithNumberText;

std::expected<ParsedCall, std::string> parse_body(std::string_view body) {
  net::JsonReader reader(body);
  auto call = reader.read_any_keeping_number_text("id");
  if (!call) return std::unexpected(std::move(call.error().message));
  // A well-formed first value is not enough: finish() must also accept what follows it before the
  // call counts as parsed.
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error().message));
  return std::move(*call);
}

// The request's id as its response repeats it: a number exactly as written, any other
// value as parsed, null when there is none.
std::string id_text(const ParsedCall& call) {
  // The number text comes first because serializing the parsed value could change its spelling,
  // for example that of 1e2 or of a number too large for an integer.
  if (call.member_number_text) return std::string(*call.member_number_text);
  const json* id = util::find_member(call.value, "id");
  return id ? util::json_text(*id) : std::string(kNullId);
}

boost::asio::awaitable<RpcOutcome> dispatch(server::SharedState shared,
                                            util::async::AsyncSemaphore& send_slots,
                                            const std::string& method, json params) {
  switch (method_of(method)) {
    case Method::Send:
      co_return co_await message_send(std::move(shared), std::move(params), send_slots);
    case Method::GetTask:
      co_return get_task(shared, params);
    case Method::ListTasks:
      co_return list_tasks_method(shared, params);
    case Method::Stream:
      co_return std::unexpected(JsonRpcError{
          kMethodNotFound, "streaming not supported (capabilities.streaming = false)"});
    case Method::Unknown:
      break;
  }
  co_return std::unexpected(JsonRpcError{kMethodNotFound, "method not found: " + method});
}

}  // namespace

net::RouteOptions jsonrpc_route_options() {
  return net::RouteOptions{.body_limit = kJsonRpcBodyLimit, .head_check = refuse_unauthorized};
}

boost::asio::awaitable<net::Response> handle_jsonrpc(server::SharedState shared,
                                                     util::async::AsyncSemaphore& send_slots,
                                                     net::Request& request) {
  const auto body = co_await request.read_body();
  // Busy has to be tested before the general failure below, which would otherwise report it as a
  // parse error with status 200.
  if (!body && body.error().kind == net::BodyError::Kind::Busy) {
    co_return answer(kNullId,
                     std::unexpected(JsonRpcError{kServerBusy, std::string(kDaemonBusyMessage)}),
                     503);
  }
  if (!body) {
    co_return answer(kNullId, std::unexpected(JsonRpcError{kParseError, "malformed request body"}));
  }
  auto parsed = parse_body(*body);
  if (!parsed) {
    co_return answer(kNullId,
                     std::unexpected(JsonRpcError{kParseError, "parse error: " + parsed.error()}));
  }
  const json& call = parsed->value;
  const std::string* method = util::find_string_member(call, "method");
  const json* params = util::find_member(call, "params");
  // Copied rather than moved, since the parsed call is still needed for the id after dispatch.
  // Missing params become an empty object, so a send then fails with "missing params.message".
  json params_value = params ? *params : json::object();
  const std::string method_name = method ? *method : std::string();
  const RpcOutcome outcome =
      co_await dispatch(std::move(shared), send_slots, method_name, std::move(params_value));
  co_return answer(id_text(*parsed), outcome);
}

}  // namespace tesmari::daemon::a2a
