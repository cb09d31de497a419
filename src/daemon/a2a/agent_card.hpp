#pragma once
// The agent card at GET "/.well-known/agent-card.json" and GET "/agent.json": the service's
// name, its JSON-RPC endpoint's URL, its capabilities (no streaming, no push
// notifications) and its skills. Built afresh for every request: the base URL is
// "A2A_PUBLIC_URL" when that is set and not empty (taken as it is), else
// "http://127.0.0.1:{daemon port}/"; "music_generation" is offered while some recipe on disk
// uses the ACE-Step back-end, "image_generation" while one uses Unsloth Studio.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/shared_state.hpp"
#include "engine/recipe/recipe.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::a2a {

using RecipeList = std::span<const engine::recipe::Recipe* const>;

// The card for `base_url` with the skills that `recipes` call for.
nlohmann::json build_agent_card(std::string_view base_url, RecipeList recipes);

// A2A_PUBLIC_URL, or the loopback URL of `daemon_port`.
std::string agent_base_url(std::uint16_t daemon_port);

// 200 with the card of the recipes on disk now, made on the daemon's route pool (none when
// the client of `request` has gone before its turn: server::client_left). Holds the read
// lock only to read the daemon port.
boost::asio::awaitable<net::Response> handle_agent_card(server::SharedState shared,
                                                        const net::Request& request);

}  // namespace tesmari::daemon::a2a
