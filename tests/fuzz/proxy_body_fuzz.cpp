// Proxied request bodies: the peek at the model and the prompt preview, the rewrites for
// the recipes and the back-end kind, the multimodal pruning and the prompt log.
//
// Input: the body alone; or a recipe text, a "%%" line and the body (the recipe is both
// the one asked for and the one running); or the recipe asked for, the running recipe
// and the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/body_json_check.hpp"
#include "daemon/proxy/body_number.hpp"
#include "daemon/proxy/body_peek.hpp"
#include "daemon/proxy/body_rewrites.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "daemon/proxy/multimodal_pruning.hpp"
#include "daemon/proxy/prompt_log.hpp"
#include "daemon/proxy/prompt_preview.hpp"
#include "daemon/proxy/proxy_target.hpp"
#include "daemon/proxy/request_body.hpp"
#include "engine/recipe/context.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "fuzz/fuzz_support.hpp"
#include "util/json_read.hpp"

namespace {
using namespace tesmari;
using engine::recipe::Recipe;

std::optional<Recipe> recipe_from(std::string_view text) {
  auto loaded = engine::recipe::load_recipe(fuzz::write_scratch_file("recipe.toml", text));
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

// `value` with its numbers kept as their texts read as nlohmann reads them.
nlohmann::json as_nlohmann_reads(const nlohmann::json& value) {
  if (const auto text = daemon::proxy::kept_number_text(value)) {
    return util::parse_json(*text).value_or(nullptr);
  }
  nlohmann::json read = value;
  if (value.is_structured()) {
    for (auto& item : read.items()) item.value() = as_nlohmann_reads(item.value());
  }
  return read;
}

// Whether `value` holds a number that no double holds.
bool holds_number_beyond_doubles(const nlohmann::json& value) {
  if (const auto text = daemon::proxy::kept_number_text(value)) return !util::parse_json(*text);
  if (!value.is_structured()) return false;
  return std::ranges::any_of(
      value, [](const nlohmann::json& item) { return holds_number_beyond_doubles(item); });
}

daemon::proxy::ProxyTarget target_running(Recipe recipe) {
  daemon::proxy::ProxyTarget target;
  target.host = "127.0.0.1";
  target.port = 8000;
  target.backend = recipe.backend;
  // A dunel recipe names a JSON file of its own to read; the fuzzer must not open files.
  if (recipe.backend != engine::recipe::BackendKind::Dunel) {
    target.context = engine::recipe::context_length(recipe);
  }
  target.running = daemon::proxy::running_recipe_facts(recipe);
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  const std::string_view body = parts.back();
  std::optional<Recipe> requested;
  std::optional<Recipe> running;
  if (parts.size() >= 2) requested = recipe_from(parts[0]);
  if (parts.size() >= 3) {
    running = recipe_from(parts[1]);
  } else {
    running = requested;
  }

  const auto checked = daemon::proxy::check_body_json(body);
  const auto parsed = daemon::proxy::parse_body_json(body);
  fuzz::check(checked.has_value() == parsed.has_value(), "the check and the parser disagree");
  fuzz::check(!checked || body.find('\0') == std::string_view::npos,
              "a body holding a NUL byte is read as JSON");
  // Against nlohmann's parser, which reads a NUL byte as the end of the text and no number
  // beyond the double range, and keeps no number text.
  const bool nlohmann_accepts =
      body.find('\0') == std::string_view::npos && nlohmann::json::accept(body);
  if (nlohmann_accepts) {
    fuzz::check(checked || checked.error() == daemon::proxy::BodyJsonFault::TooDeep,
                "JSON is taken for text that is not JSON");
    const auto reference = util::parse_json(body);
    fuzz::check(checked.has_value() == reference.has_value(),
                "the nesting limit is not the reader's");
    fuzz::check(!reference || as_nlohmann_reads(*parsed) == *reference,
                "the document differs from nlohmann's");
  } else if (checked) {
    fuzz::check(holds_number_beyond_doubles(*parsed), "text that is not JSON is taken for JSON");
  }

  std::optional<std::string> model;
  std::optional<std::string> preview;
  if (parsed) {
    if (const std::string* named = daemon::proxy::find_string_member(*parsed, "model")) {
      model = *named;
    }
    preview = daemon::proxy::find_prompt_preview(*parsed);
  }

  // The in-place reading agrees with the document in every answer.
  const daemon::proxy::BodyPeek peek =
      daemon::proxy::peek_body(checked ? std::optional(*checked) : std::nullopt);
  fuzz::check(peek.model == model, "the peek finds another model than the document");
  fuzz::check(peek.preview == preview, "the peek finds another preview than the document");
  if (checked) {
    daemon::proxy::CompactText compact(&checked->tokens);
    compact.append_compact(checked->value);
    const auto written = daemon::proxy::serialize_body(*parsed);
    fuzz::check(!written || compact.str() == *written,
                "the compact text differs from the document's");
  }

  const daemon::proxy::ProxyTarget target = target_running(running.value_or(Recipe{}));
  const std::string rewritten = daemon::proxy::rewrite_body(std::string(body), requested, target);
  fuzz::check(parsed || rewritten == body, "a body that is no JSON is rewritten");
  daemon::proxy::RequestBody whole{std::string(body)};
  (void)whole.document();
  daemon::proxy::rewrite_body(whole, requested, target);
  fuzz::check(whole.take_text() == rewritten,
              "rewriting the top-level members gives other bytes than rewriting the document");
  std::string roomy;
  roomy.reserve(body.size() + size % 128);
  roomy.assign(body);
  daemon::proxy::RequestBody in_place(std::move(roomy));
  daemon::proxy::rewrite_body(in_place, requested, target);
  fuzz::check(in_place.take_text() == rewritten,
              "a rewrite written over the received buffer gives other bytes");

  const std::uint64_t keep = size % 3;
  if (const auto pruned = daemon::proxy::prune_multimodal(body, keep)) {
    fuzz::check(!daemon::proxy::prune_multimodal(*pruned, keep),
                "a pruned body still holds more multimodal items than it keeps");
  }

  (void)daemon::proxy::prompt_log_text("/v1/chat/completions", model, body);
  return 0;
}
