#include "daemon/proxy/thinking_kwargs.hpp"

#include "daemon/proxy/body_json.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/served_model_name.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

constexpr std::string_view kKwargs = "chat_template_kwargs";

// The body's "chat_template_kwargs", inserted as an empty object when missing.
json& template_kwargs(json& body) {
  if (json* existing = find_member(body, kKwargs)) return *existing;
  return body[std::string(kKwargs)] = json::object();
}

// Adds "enable_thinking" unless the client set it; true when it was added.
bool add_enable_thinking(json& body, bool enabled) {
  json& kwargs = template_kwargs(body);
  if (!kwargs.is_object() || kwargs.contains("enable_thinking")) return false;
  kwargs["enable_thinking"] = enabled;
  return true;
}

bool turn_reasoning_effort_off(json& body) {
  json* effort = find_member(body, "reasoning_effort");
  if (effort == nullptr || (effort->is_string() && *effort == "none")) return false;
  *effort = "none";
  return true;
}

// Adds the members of the recipe argument `name` (a JSON object text) that
// "chat_template_kwargs" lacks; true when it added any.
bool add_recipe_kwargs(json& body, const engine::recipe::Recipe& recipe, std::string_view name) {
  const std::string* text = engine::recipe::text_arg(recipe, name);
  if (text == nullptr) return false;
  const auto declared = util::parse_json(*text);
  if (!declared || !declared->is_object()) return false;
  json& kwargs = template_kwargs(body);
  if (!kwargs.is_object()) return false;
  bool added = false;
  for (const auto& [key, value] : declared->items()) {
    if (kwargs.contains(key)) continue;
    kwargs[key] = value;
    added = true;
  }
  return added;
}

}  // namespace

RunningRecipeFacts running_recipe_facts(const engine::recipe::Recipe& running) {
  return {.served_model_name = engine::recipe::served_model_name(running),
          .reasoning = engine::recipe::reasoning_mode(running)};
}

bool apply_thinking_kwargs(json& document, const engine::recipe::Recipe& requested,
                           const RunningRecipeFacts& running) {
  if (!document.is_object()) return false;
  const bool had_kwargs = find_member(document, kKwargs) != nullptr;
  bool changed = false;

  const std::string& served = running.served_model_name;
  if (json* model = find_member(document, "model");
      model && model->is_string() && *model != served) {
    *model = served;
    changed = true;
  }

  if (!engine::recipe::reasoning_mode(requested)) {
    changed = add_enable_thinking(document, false) || changed;
    changed = turn_reasoning_effort_off(document) || changed;
  } else if (!running.reasoning) {
    changed = add_enable_thinking(document, true) || changed;
  }

  for (const std::string_view name : {"chat-template-kwargs", "default-chat-template-kwargs"}) {
    changed = add_recipe_kwargs(document, requested, name) || changed;
  }
  // An empty object created for arguments that added nothing stays only beside a change.
  if (!changed && !had_kwargs) document.erase(std::string(kKwargs));
  return changed;
}

std::optional<std::string> apply_thinking_kwargs(std::string_view body,
                                                 const engine::recipe::Recipe& requested,
                                                 const RunningRecipeFacts& running) {
  auto document = parse_body_json(body);
  if (!document || !apply_thinking_kwargs(*document, requested, running)) return std::nullopt;
  return serialize_body(*document);
}

}  // namespace tesmari::daemon::proxy
