#pragma once
// The JSON-RPC 2.0 envelope of the agent endpoint:
//
//   {"id":…,"jsonrpc":"2.0","result":…}
//   {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
//
// and the error codes it uses.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::a2a {

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
};

// A method's outcome: its result value, or the error.
using RpcOutcome = std::expected<nlohmann::json, JsonRpcError>;

inline constexpr std::int64_t kUnauthorized = -32001;
inline constexpr std::int64_t kTaskNotFound = -32002;
inline constexpr std::int64_t kNoModel = -32000;
inline constexpr std::int64_t kServerBusy = -32003;
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// {"code": code, "message": message}; there is no "data" member.
nlohmann::json rpc_error(const JsonRpcError& error);

// The id of a response to a request without one, or to a request not read.
inline constexpr std::string_view kNullId = "null";

// The compact text of the response to the request whose "id" has the JSON text `id`,
// which it repeats unchanged (so that a number comes back exactly as the caller wrote
// it). Its members stand in key order, like every object the endpoint writes.
std::string rpc_response(std::string_view id, const RpcOutcome& outcome);

}  // namespace tesmari::daemon::a2a
