#include "engine/recipe/inherited_env_value.hpp"

#include <algorithm>
#include <optional>

namespace tesmari::engine::recipe {
namespace {

// How a reference stands for the variable's own inherited value.
enum class SelfForm {
  None,    // it does not
  Whole,   // "$NAME", "${NAME}"
  After,   // "${NAME:+:$NAME}", "${NAME:+:${NAME}}": a separator, then the value if any
  Before,  // "${NAME:+$NAME:}", "${NAME:+${NAME}:}": the value if any, then a separator
};

class SelfForms {
 public:
  SelfForms(std::string_view name, std::string_view separators)
      : plain_("$" + std::string(name)),
        braced_("${" + std::string(name) + "}"),
        batch_("%" + std::string(name) + "%"),
        alternative_("${" + std::string(name) + ":+"),
        separators_(separators) {}

  SelfForm of(std::string_view reference) const {
    if (reference == plain_ || reference == braced_ || reference == batch_) return SelfForm::Whole;
    if (!reference.starts_with(alternative_) || !reference.ends_with('}')) return SelfForm::None;
    const std::string_view word =
        reference.substr(alternative_.size(), reference.size() - alternative_.size() - 1);
    if (word.size() < 2) return SelfForm::None;
    const bool self_after = word.substr(1) == plain_ || word.substr(1) == braced_;
    if (self_after && is_separator(word.front())) return SelfForm::After;
    const std::string_view before = word.substr(0, word.size() - 1);
    if ((before == plain_ || before == braced_) && is_separator(word.back())) {
      return SelfForm::Before;
    }
    return SelfForm::None;
  }

  bool is_separator(char c) const { return separators_.find(c) != std::string_view::npos; }

 private:
  std::string plain_;
  std::string braced_;
  std::string batch_;
  std::string alternative_;
  std::string_view separators_;
};

// One folder of a value, between separators.
struct Folder {
  std::string_view text;  // as written
  std::optional<std::string_view> first_reference;
  bool has_plain_text = false;
  std::size_t references = 0;
  bool self_first = false;  // whether the first reference stands for the inherited value

  // Exactly the variable's own inherited value.
  bool is_self() const { return !has_plain_text && references == 1 && self_first; }
};

// The folders of `value`, cut at each of `separators` outside references and around the
// separator that a conditional reference to the variable's own value holds.
std::vector<Folder> folders_of(const ShellText& marked, std::string_view name,
                               std::string_view separators) {
  const std::string_view value = marked.text;
  const SelfForms self_forms(name, separators);
  std::size_t next_reference = 0;
  std::vector<Folder> folders;
  Folder current;
  std::size_t start = 0;
  const auto close = [&](std::size_t end, std::size_t next_start) {
    current.text = value.substr(start, end - start);
    folders.push_back(current);
    current = Folder{};
    start = next_start;
  };
  for (std::size_t at = 0; at < value.size();) {
    const bool at_reference =
        next_reference < marked.unknowns.size() && marked.unknowns[next_reference].begin == at;
    if (!at_reference && self_forms.is_separator(value[at])) {
      close(at, at + 1);
      ++at;
      continue;
    }
    std::optional<std::string_view> reference;
    if (at_reference) reference = value.substr(at, marked.unknowns[next_reference++].size);
    if (!reference) {
      current.has_plain_text = true;
      ++at;
      continue;
    }
    const SelfForm form = self_forms.of(*reference);
    const std::size_t end = at + reference->size();
    if (form == SelfForm::After) close(at, at);
    if (current.references++ == 0) {
      current.first_reference = *reference;
      current.self_first = form != SelfForm::None;
    }
    if (form == SelfForm::Before) close(end, end);
    at = end;
  }
  close(value.size(), value.size());
  return folders;
}

}  // namespace

ScriptEnvValue classify_script_env_value(std::string_view name, const ShellText& value) {
  ExtendingValue extending;
  bool holds_self = false;
  std::optional<std::string_view> unresolved;
  for (const Folder& folder : folders_of(value, name, ":")) {
    if (folder.is_self()) {
      holds_self = true;
      continue;
    }
    if (!unresolved) unresolved = folder.first_reference;
    if (folder.text.empty()) continue;
    extending.folders.emplace_back(folder.text);
    if (holds_self) extending.moved_first.emplace_back(folder.text);
  }
  if (unresolved) {
    if (!holds_self && std::ranges::any_of(folders_of(value, name, ":;"), &Folder::is_self)) {
      return SemicolonListValue{};
    }
    return UnresolvedValue{std::string(*unresolved)};
  }
  if (holds_self) return extending;
  return ReplacingValue{value.text};
}

}  // namespace tesmari::engine::recipe
