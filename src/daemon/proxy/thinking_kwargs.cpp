#include "daemon/proxy/thinking_kwargs.hpp"

#include <algorithm>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "daemon/proxy/json_text.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "util/utf8.hpp"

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
  const auto declared = parse_body_json(*text);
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

// The body's "chat_template_kwargs" as a text, and the members the rewrite adds to it.
class KwargsText {
 public:
  explicit KwargsText(std::optional<std::string_view> received) : received_(received) {}

  // Makes the object empty when the body has none, as template_kwargs does.
  void touch() {
    if (!received_) created_ = true;
  }
  // Adds the member `key` with the compact text `value` unless the object has one, as
  // template_kwargs and a member assignment do; true when it was added.
  bool add(std::string_view key, std::string value) {
    touch();
    if (!is_object() || has(key)) return false;
    added_.push_back({std::string(key), std::move(value)});
    return true;
  }
  // Writes the object's compact text to `text` when the rewrite made or changed it;
  // false, writing nothing, otherwise.
  bool write(CompactText& text) const {
    if (!created_ && added_.empty()) return false;
    boost::container::small_vector<CompactMember, 8> members;
    std::forward_list<std::string> decoded;
    if (received_) {
      json_text::Members received(*received_);
      while (const auto member = received.next()) {
        members.push_back(received_member(*member, decoded));
      }
    }
    for (const auto& [key, value] : added_) {
      members.push_back({.key = key, .value = value, .compact = true});
    }
    text.append_members(members);
    return true;
  }

 private:
  bool is_object() const {
    return !received_ || json_text::kind_of(*received_) == json_text::Kind::Object;
  }
  bool has(std::string_view key) const {
    if (std::ranges::any_of(added_, [&](const auto& added) { return added.first == key; })) {
      return true;
    }
    if (!received_) return false;
    json_text::Members received(*received_);
    while (const auto member = received.next()) {
      if (json_text::string_equals(member->key, key)) return true;
    }
    return false;
  }

  std::optional<std::string_view> received_;
  bool created_ = false;  // the body had none, and the rewrite made an empty one
  boost::container::small_vector<std::pair<std::string, std::string>, 4> added_;
};

// Writes `text` to `written` as the JSON string that a rewritten body holds; false, with
// nothing written, when it is not UTF-8 (no body text can hold it).
bool write_json_string(std::string_view text, CompactText& written) {
  const bool ascii =
      std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !util::is_valid_utf8(text)) return false;
  written.append_string(text);
  return true;
}

}  // namespace

RunningRecipeFacts running_recipe_facts(const engine::recipe::Recipe& running) {
  return {.served_model_name = engine::recipe::served_model_name(running),
          .reasoning = engine::recipe::reasoning_mode(running)};
}

bool apply_thinking_kwargs(json& document, const engine::recipe::Recipe& requested,
                           const RunningRecipeFacts& running) {
  return apply_thinking_kwargs(document, requested, engine::recipe::reasoning_mode(requested),
                               running);
}

bool apply_thinking_kwargs(json& document, const engine::recipe::Recipe& requested,
                           bool requested_reasons, const RunningRecipeFacts& running) {
  if (!document.is_object()) return false;
  const bool had_kwargs = find_member(document, kKwargs) != nullptr;
  bool changed = false;

  const std::string& served = running.served_model_name;
  if (json* model = find_member(document, "model");
      model && model->is_string() && *model != served) {
    *model = served;
    changed = true;
  }

  if (!requested_reasons) {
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

bool apply_thinking_kwargs_in_place(RequestBody& body, const engine::recipe::Recipe& requested,
                                    bool requested_reasons, const RunningRecipeFacts& running) {
  const std::string& served = running.served_model_name;
  const auto model = body.member_text("model");
  const bool renames = model && json_text::kind_of(*model) == json_text::Kind::String &&
                       !json_text::string_equals(*model, served);
  CompactText served_json;
  if (renames && !write_json_string(served, served_json)) return false;
  KwargsText kwargs(body.member_text(kKwargs));
  std::optional<std::string_view> effort_off;
  bool changed = renames;

  if (!requested_reasons) {
    changed = kwargs.add("enable_thinking", "false") || changed;
    const auto effort = body.member_text("reasoning_effort");
    if (effort && !(json_text::kind_of(*effort) == json_text::Kind::String &&
                    json_text::string_equals(*effort, "none"))) {
      effort_off = "\"none\"";
      changed = true;
    }
  } else if (!running.reasoning) {
    changed = kwargs.add("enable_thinking", "true") || changed;
  }

  for (const std::string_view name : {"chat-template-kwargs", "default-chat-template-kwargs"}) {
    const std::string* text = engine::recipe::text_arg(requested, name);
    if (text == nullptr) continue;
    const auto declared = parse_body_json(*text);
    if (!declared || !declared->is_object()) continue;
    kwargs.touch();
    for (const auto& [key, value] : declared->items()) {
      // A parsed text's strings are UTF-8: its values are always written.
      if (auto written = serialize_body(value)) {
        changed = kwargs.add(key, std::move(*written)) || changed;
      }
    }
  }

  if (!changed) return true;
  if (renames) body.set_member_text("model", served_json);
  if (effort_off) body.set_member_text("reasoning_effort", *effort_off);
  if (CompactText written; kwargs.write(written)) body.set_member_text(kKwargs, written);
  return true;
}

}  // namespace tesmari::daemon::proxy
