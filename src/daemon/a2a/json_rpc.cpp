#include "daemon/a2a/json_rpc.hpp"

#include <utility>

namespace tesmari::daemon::a2a {

nlohmann::json rpc_error(const JsonRpcError& error) {
  return {{"code", error.code}, {"message", error.message}};
}

nlohmann::json rpc_response(nlohmann::json id, const RpcOutcome& outcome) {
  nlohmann::json response = {{"id", std::move(id)}, {"jsonrpc", "2.0"}};
  if (outcome) {
    response["result"] = *outcome;
  } else {
    response["error"] = rpc_error(outcome.error());
  }
  return response;
}

}  // namespace tesmari::daemon::a2a
