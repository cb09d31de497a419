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
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// {"code": code, "message": message}; there is no "data" member.
nlohmann::json rpc_error(const JsonRpcError& error);

// The response to the request whose "id" is `id` (null for none).
nlohmann::json rpc_response(nlohmann::json id, const RpcOutcome& outcome);

}  // namespace tesmari::daemon::a2a
