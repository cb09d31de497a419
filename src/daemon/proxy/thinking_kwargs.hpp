#pragma once
// The rewrite that adapts a chat body to the recipes: the model name the back-end
// serves, the chat template's thinking switch and the template arguments the recipe
// declares.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "daemon/proxy/request_body.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::proxy {

// What the rewrite needs of the running recipe, taken out of it once per request.
struct RunningRecipeFacts {
  std::string served_model_name;
  bool reasoning = false;  // its reasoning mode
};
RunningRecipeFacts running_recipe_facts(const engine::recipe::Recipe& running);

// For a JSON object body: a string "model" becomes the running recipe's served model
// name. When the requested recipe does not reason, "chat_template_kwargs" gets
// "enable_thinking": false and a "reasoning_effort" other than "none" becomes "none";
// when it reasons but the running one does not, "enable_thinking": true. Then the
// members of the requested recipe's "chat-template-kwargs" and
// "default-chat-template-kwargs" (JSON object texts) join "chat_template_kwargs". No
// member that is already there is ever replaced, and a "chat_template_kwargs" that is no
// object is left alone. Returns the new body (compact, members sorted by key), or
// nothing when nothing changed or the body is no JSON object.
std::optional<std::string> apply_thinking_kwargs(std::string_view body,
                                                 const engine::recipe::Recipe& requested,
                                                 const RunningRecipeFacts& running);
// The same rewrite of a parsed body, in place; true when it changed something (nothing
// is touched otherwise).
bool apply_thinking_kwargs(nlohmann::json& document, const engine::recipe::Recipe& requested,
                           const RunningRecipeFacts& running);
// The same, with whether `requested` reasons (engine::recipe::reasoning_mode) known
// beforehand.
bool apply_thinking_kwargs(nlohmann::json& document, const engine::recipe::Recipe& requested,
                           bool requested_reasons, const RunningRecipeFacts& running);
// The same rewrite of a body read in place (RequestBody::reads_in_place), decided and
// made on the texts of its members without parsing them. False, with the body untouched,
// when only its parsed members can take the change (a served model name that is not
// UTF-8, which the body's text then keeps); true otherwise, changed or not.
// `requested_reasons`: whether `requested` reasons (engine::recipe::reasoning_mode).
bool apply_thinking_kwargs_in_place(RequestBody& body, const engine::recipe::Recipe& requested,
                                    bool requested_reasons, const RunningRecipeFacts& running);

}  // namespace tesmari::daemon::proxy
