/*
 * Builds the first arguments of a back end's command line from a recipe. The entry point expands
 * the tilde in the model once, then switches on the back-end kind: most kinds get a fixed list
 * with the model put in, while llama.cpp, LM Studio and ExLlama go to builders of their own that
 * also read the recipe's arguments or the local hub cache. No state is kept between calls, and
 * what is missing or of the wrong variant leads to fewer or different arguments, not to an error.
 */
#include "engine/recipe/backend_args.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "engine/recipe/hf_cache.hpp"
#include "engine/recipe/hf_ref.hpp"
#include "engine/recipe/model_path.hpp"
#include "engine/recipe/toml_value_text.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

using Args = std::vector<std::string>;

// The pointer leads into the map itself, so it holds only while the recipe's arguments stay
// unchanged.
const TomlValue* find_arg(const ArgMap& args, std::string_view key) {
  const auto entry = args.find(std::string(key));
  return entry == args.end() ? nullptr : &entry->second;
}

std::optional<std::int64_t> integer_arg(const ArgMap& args, std::string_view key) {
  const TomlValue* value = find_arg(args, key);
  if (value == nullptr || !std::holds_alternative<std::int64_t>(*value)) return std::nullopt;
  return std::get<std::int64_t>(*value);
}

bool has_arg(const ArgMap& args, std::string_view key) {
  return find_arg(args, key) != nullptr;
}

// The hub reference is parsed from the model as written in the recipe, not from the expanded text.
// No tag, no hub directory or no matching cached file all fall through to the `--hf-repo` form.
Args llama_cpp_args(const Recipe& recipe, std::string model) {
  const auto ref = parse_hf_ref(recipe.model);
  if (!ref) return {"--model", std::move(model)};
  if (ref->tag) {
    if (const auto hub = hf_hub_dir()) {
      if (const auto file = hf_snapshot_file(*hub, ref->repo, *ref->tag)) {
        return {"--model", util::path_text(*file)};
      }
    }
  }
  Args args{"--hf-repo", ref->repo};
  if (ref->tag) {
    args.emplace_back("--hf-file");
    args.push_back(*ref->tag);
  }
  return args;
}

Args lms_args(const Recipe& recipe, std::string model) {
  Args args{"load", std::move(model), "--yes"};
  // The first key that holds an Integer wins: with `ctx-size = 8192` and `max-model-len = 4096`
  // the result is `--context-length 8192`. Without the break the flag would be given twice.
  for (std::string_view key : {"context-length", "ctx-size", "c", "max-model-len"}) {
    if (const auto context = integer_arg(recipe.args, key)) {
      args.emplace_back("--context-length");
      args.push_back(std::to_string(*context));
      break;
    }
  }
  if (const TomlValue* gpu = find_arg(recipe.args, "gpu")) {
    args.emplace_back("--gpu");
    args.push_back(fmt_toml_value(*gpu));
  }
  // These two are independent of each other, so there is no break here: both may appear.
  for (std::string_view key : {"parallel", "ttl"}) {
    if (const auto value = integer_arg(recipe.args, key)) {
      args.push_back("--" + std::string(key));
      args.push_back(std::to_string(*value));
    }
  }
  // "identifier" decides alone when present; a non-text or blank one names nothing.
  const TomlValue* identifier = find_arg(recipe.args, "identifier");
  // The fallback is taken only when "identifier" is absent, so a blank "identifier" still hides
  // "served-model-name".
  if (identifier == nullptr) identifier = find_arg(recipe.args, "served-model-name");
  if (identifier != nullptr && std::holds_alternative<std::string>(*identifier) &&
      !util::is_blank(std::get<std::string>(*identifier))) {
    args.emplace_back("--identifier");
    args.push_back(std::get<std::string>(*identifier));
  }
  return args;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// A model path taken apart at its last component, "/" and "\" both separating. The
// parts are views into the text, so they keep the separators as written.
struct PathParts {
  // Absent for "", a root alone ("/") and a text ending in a root; empty for a bare name.
  std::optional<std::string_view> parent;
  // The last component, unless it is ".." or a leading ".".
  std::optional<std::string_view> file_name;
};

// Example: "C:\models\qwen\" gives the parent "C:\models" and the file name "qwen". The views
// point into the argument, which must outlive them.
PathParts split_model_path(std::string_view path) {
  // Trailing separators and "." components past the first say nothing about the path.
  std::string_view body = path;
  // Stripping has to repeat, since a removed "." bares another separator: "/m/x/./" becomes
  // "/m/x/.", then "/m/x/", then "/m/x".
  while (true) {
    while (!body.empty() && is_separator(body.back())) body.remove_suffix(1);
    if (body.size() < 2 || !body.ends_with('.') || !is_separator(body[body.size() - 2])) break;
    body.remove_suffix(1);
  }
  if (body.empty()) return {};
  std::size_t last = body.size();
  while (last > 0 && !is_separator(body[last - 1])) --last;
  const std::string_view file = body.substr(last);
  const std::string_view prefix = body.substr(0, last);
  PathParts parts;
  // A "." gets here only when nothing stands before it, because the loop above removed the others.
  if (file != ".." && !(file == "." && prefix.empty())) parts.file_name = file;
  std::string_view parent = prefix;
  while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
  // For "C:\qwen" the trimmed parent is "C:", which would mean the drive's current folder; taking
  // one more character of the prefix restores "C:\". For "/qwen" the empty parent becomes "/" in
  // the same way.
  const bool is_drive = parent.size() == 2 && parent[1] == ':';
  if ((parent.empty() || is_drive) && !prefix.empty()) {
    // The parent is a root ("/", "C:\"): it keeps one separator.
    parent = prefix.substr(0, parent.size() + 1);
  }
  parts.parent = parent;
  return parts;
}

// A flag that the recipe sets itself is left out here, so that it does not appear twice once the
// recipe's own arguments follow.
Args exllama_args(const Recipe& recipe, const std::string& model) {
  Args args;
  if (!has_arg(recipe.args, "disable-auth")) args = {"--disable-auth", "True"};
  if (has_arg(recipe.args, "model-name") || has_arg(recipe.args, "model") ||
      has_arg(recipe.args, "model-path")) {
    return args;
  }
  if (has_arg(recipe.args, "model-dir")) {
    // With a directory from the recipe, the model counts as a name inside it and is passed as
    // written, without tilde expansion.
    if (!recipe.model.empty()) args.insert(args.end(), {"--model-name", recipe.model});
    return args;
  }
  const PathParts parts = split_model_path(model);
  // A bare name such as "qwen" has an empty parent, so there is no directory to pass.
  if (!parts.parent || parts.parent->empty()) {
    args.insert(args.end(), {"--model-name", model});
    return args;
  }
  args.insert(args.end(), {"--model-dir", std::string(*parts.parent)});
  if (parts.file_name) args.insert(args.end(), {"--model-name", std::string(*parts.file_name)});
  return args;
}

}  // namespace

std::vector<std::string> backend_args(const Recipe& recipe) {
  // One case runs per call, so several cases may move from this string.
  std::string model = expand_tilde(recipe.model);
  switch (recipe.backend) {
    case BackendKind::Vllm:
      return {"serve", std::move(model)};
    case BackendKind::LlamaCpp:
      return llama_cpp_args(recipe, std::move(model));
    case BackendKind::OpenVino:
    case BackendKind::MlxVlm:
      return {"--model", std::move(model)};
    case BackendKind::UnslothStudio:
      return {"studio", "run", "--model", std::move(model), "--no-cloudflare", "--yes"};
    case BackendKind::SgLang:
    case BackendKind::Velquarin:
      return {"serve", "--model-path", std::move(model)};
    case BackendKind::Ollama:
      return {"serve"};
    case BackendKind::Lms:
      return lms_args(recipe, std::move(model));
    case BackendKind::Tavolune:
      return {std::move(model)};
    case BackendKind::ExLlama:
      return exllama_args(recipe, model);
    case BackendKind::VllmDocker:
    case BackendKind::AceStep:
    case BackendKind::TrtLlm:
    case BackendKind::Kelvorn:
    case BackendKind::Dunel:
      return {};
  }
  // Reached only by a value that is no enumerator, since the switch handles all sixteen.
  return {};
}

}  // namespace tesmari::engine::recipe
