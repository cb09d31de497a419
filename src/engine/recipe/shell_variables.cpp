/*
 * Holds the current state of a script's variables and takes back changes in two ways. Function
 * calls save what a local hides in the top frame and put it back on leaving. Subshells use an undo
 * log: while a checkpoint is open, modify records the earlier state before handing out a variable,
 * and end_subshell replays the log back to the checkpoint. Code that changes a variable must
 * therefore go through modify, or a subshell's change would outlive it.
 */
#include "engine/recipe/shell_variables.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {

std::vector<ShellValuePtr> ShellArray::values() const {
  std::vector<ShellValuePtr> out;
  out.reserve(size());
  if (associative) {
    for (const auto& [key, value] : keyed) out.push_back(value);
  } else {
    for (const auto& [index, value] : indexed) out.push_back(value);
  }
  return out;
}

// Starts with one entry, the script's own parameters, marked as not known. positional() takes the
// last entry, so the list must never become empty.
ShellVariables::ShellVariables() : positional_(1) {}

const ShellVariable* ShellVariables::find(std::string_view name) const {
  const auto found = variables_.find(std::string(name));
  return found == variables_.end() ? nullptr : &found->second;
}

// Creates the variable when it is missing. Callers that need to know whether it existed, or want
// to refuse a change, must look before calling this.
ShellVariable& ShellVariables::modify(std::string_view name) {
  const std::string key(name);
  auto found = variables_.find(key);
  if (!checkpoints_.empty()) {
    // A missing variable is logged as nullopt, which tells restore to erase it again rather than
    // leave an empty one.
    undo_.push_back({key, found == variables_.end() ? std::nullopt
                                                    : std::optional<ShellVariable>(found->second)});
  }
  if (found == variables_.end()) found = variables_.emplace(key, ShellVariable{}).first;
  return found->second;
}

// Writes to the map directly, since going through modify would add to the log that is being
// unwound.
void ShellVariables::restore(Saved saved) {
  if (saved.previous) {
    variables_.insert_or_assign(saved.name, std::move(*saved.previous));
  } else {
    variables_.erase(saved.name);
  }
}

bool ShellVariables::assign(std::string_view name, ShellValuePtr value) {
  // Checked before modify, so a refused assignment creates no variable and logs nothing.
  if (const ShellVariable* known = find(name); known && known->readonly) return false;
  ShellVariable& variable = modify(name);
  variable.state = ShellVariable::State::Set;
  if (variable.array) {
    // A scalar assignment to an array sets its first element, as in bash.
    if (variable.array->associative) {
      // The element and the scalar value share one pointer, so "$A" and "${A[0]}" agree. After
      // A=(a b), A=x leaves x and b.
      variable.array->keyed["0"] = value;
    } else {
      variable.array->indexed[0] = value;
    }
  }
  variable.value = std::move(value);
  return true;
}

bool ShellVariables::assign_array(std::string_view name, ShellArray array) {
  if (const ShellVariable* known = find(name); known && known->readonly) return false;
  ShellVariable& variable = modify(name);
  variable.state = ShellVariable::State::Set;
  // The value mirrors element 0, or key "0" of an associative array, and is null when there is
  // none. It has to be read before the array is moved below.
  const auto first = array.associative ? array.keyed.find("0") : array.keyed.end();
  variable.value = array.associative ? (first == array.keyed.end() ? nullptr : first->second)
                                     : (array.indexed.contains(0) ? array.indexed.at(0) : nullptr);
  variable.array = std::move(array);
  return true;
}

bool ShellVariables::mark_unknown(std::string_view name) {
  if (const ShellVariable* known = find(name); known && known->readonly) return false;
  ShellVariable& variable = modify(name);
  variable.state = ShellVariable::State::Unknown;
  variable.value.reset();
  variable.array.reset();
  return true;
}

bool ShellVariables::unset(std::string_view name) {
  const ShellVariable* known = find(name);
  if (known && known->readonly) return false;
  ShellVariable& variable = modify(name);
  // The entry stays in the Unset state instead of being erased, so find can tell an unset name
  // from one the script never touched. The attributes are cleared too.
  variable = ShellVariable{};
  return true;
}

void ShellVariables::declare(std::string_view name, std::optional<bool> exported, bool readonly) {
  // Asked before modify, which would create the entry and make every name look known.
  const bool known = find(name) != nullptr;
  ShellVariable& variable = modify(name);
  if (!known) variable.state = ShellVariable::State::Inherited;
  if (exported) {
    // Numbered only on the change to exported, so a repeated export keeps its first place. A name
    // whose export is removed and given again gets a new number.
    if (*exported && !variable.exported) variable.export_order = ++export_counter_;
    variable.exported = *exported;
  }
  if (readonly) variable.readonly = true;
}

std::vector<std::pair<std::string, const ShellVariable*>> ShellVariables::exported() const {
  std::vector<std::pair<std::string, const ShellVariable*>> out;
  for (const auto& [name, variable] : variables_) {
    if (variable.exported && variable.state == ShellVariable::State::Set) {
      out.emplace_back(name, &variable);
    }
  }
  // The map has no order of its own, so the numbers from declare supply it. The returned pointers
  // last only while their variables stay in the map.
  std::ranges::sort(out, {}, [](const auto& entry) { return entry.second->export_order; });
  return out;
}

// A frame and its arguments are pushed together and leave_function pops both.
void ShellVariables::enter_function(ShellPositional arguments) {
  frames_.emplace_back();
  positional_.push_back(std::move(arguments));
}

void ShellVariables::leave_function() {
  if (frames_.empty()) return;
  std::vector<Saved> saved = std::move(frames_.back());
  frames_.pop_back();
  positional_.pop_back();
  for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
    // Restored through modify, so a function that returns inside a subshell is also covered by
    // that subshell's undo log.
    ShellVariable& variable = modify(entry->name);
    if (entry->previous) {
      variable = std::move(*entry->previous);
    } else {
      variable = ShellVariable{};
      variables_.erase(entry->name);
    }
  }
}

void ShellVariables::make_local(std::string_view name) {
  if (frames_.empty()) return;
  std::vector<Saved>& frame = frames_.back();
  // A second "local X" in one call must not save again, or the function's own X would replace the
  // caller's as the state to restore.
  if (std::ranges::any_of(frame, [&](const Saved& saved) { return saved.name == name; })) return;
  const ShellVariable* current = find(name);
  frame.push_back({std::string(name), current ? std::optional(*current) : std::nullopt});
  ShellVariable& variable = modify(name);
  // The local starts without a value but stays exported if the name it hides was.
  const bool exported = variable.exported;
  variable = ShellVariable{};
  variable.exported = exported;
}

void ShellVariables::begin_subshell() {
  // The log's length marks where this subshell's changes begin, so nested subshells can share one
  // log. Positional parameters are not logged and are copied whole.
  checkpoints_.push_back({undo_.size(), positional_, frames_.size()});
}

void ShellVariables::end_subshell() {
  if (checkpoints_.empty()) return;
  Checkpoint checkpoint = std::move(checkpoints_.back());
  checkpoints_.pop_back();
  // Undone newest first. If X goes from 1 to 2 to 3, the log holds 1 then 2, and ending on the
  // older entry brings back 1.
  while (undo_.size() > checkpoint.undo_size) {
    restore(std::move(undo_.back()));
    undo_.pop_back();
  }
  positional_ = std::move(checkpoint.positional);
  frames_.resize(checkpoint.frames);
}

}  // namespace tesmari::engine::recipe
