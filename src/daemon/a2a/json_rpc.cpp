/*
 * Assembles JSON-RPC response text from an id that is already serialized and a result or error
 * serialized here.
 */
#include "daemon/a2a/json_rpc.hpp"

#include <fmt/format.h>

#include "util/json_text.hpp"

namespace tesmari::daemon::a2a {

nlohmann::json rpc_error(const JsonRpcError& error) {
  return {{"code", error.code}, {"message", error.message}};
}

std::string rpc_response(std::string_view id, const RpcOutcome& outcome) {
  if (outcome) {
    // Doubled braces print as single ones. The id goes in unescaped, so it must already be valid
    // JSON text, with quotes if it is a string.
    return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id, util::json_text(*outcome));
  }
  return fmt::format(R"({{"error":{},"id":{},"jsonrpc":"2.0"}})",
                     util::json_text(rpc_error(outcome.error())), id);
}

}  // namespace tesmari::daemon::a2a
