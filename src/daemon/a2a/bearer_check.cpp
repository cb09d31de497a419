/*
 * Decides from the request's headers alone whether it may go on. The token is fetched from the
 * environment, and without one every request passes; otherwise the header is matched against it,
 * and a mismatch becomes a complete 401 response for the caller to send.
 */
#include "daemon/a2a/bearer_check.hpp"

#include <algorithm>

#include "daemon/a2a/json_rpc.hpp"
#include "util/constant_time_equal.hpp"
#include "util/env.hpp"

namespace tesmari::daemon::a2a {

namespace {

bool is_header_text(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
}

}  // namespace

bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization ||
      !std::all_of(authorization->begin(), authorization->end(), is_header_text)) {
    return false;
  }
  constexpr std::size_t kSchemeLength = 7;  // "Bearer "
  const std::string_view value = *authorization;
  if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return false;
  // Both accepted spellings are seven characters long, so one offset serves them. "Bearer abc"
  // leaves "abc"; a second blank would stay in the value and count in the comparison.
  const std::string_view given = value.substr(kSchemeLength);
  return util::constant_time_equal(given, token);
}

std::optional<net::Response> refuse_unauthorized(const net::Request& request) {
  const std::optional<std::string> token = util::env_text("A2A_BEARER_TOKEN");
  if (!token || token->empty()) return std::nullopt;
  if (bearer_matches(request.headers().get("authorization"), *token)) return std::nullopt;
  const JsonRpcError refusal{kUnauthorized, "unauthorized: invalid or missing bearer token"};
  return net::json_text_response(401, rpc_response(kNullId, std::unexpected(refusal)));
}

}  // namespace tesmari::daemon::a2a
