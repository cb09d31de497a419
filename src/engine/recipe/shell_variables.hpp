#pragma once
// The variables of a script as the import follows it: values and arrays with their
// attributes (exported, read-only), a function's local variables, the positional
// parameters, and what a subshell changes, which is undone when it ends.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/recipe/shell_text.hpp"

namespace tesmari::engine::recipe {

struct ShellArray {
  bool associative = false;
  std::map<std::int64_t, ShellValuePtr> indexed;
  std::map<std::string, ShellValuePtr> keyed;

  std::size_t size() const { return associative ? keyed.size() : indexed.size(); }
  // The values in the order "${A[@]}" gives them.
  std::vector<ShellValuePtr> values() const;
};

struct ShellVariable {
  enum class State : std::uint8_t {
    Set,        // the script gave it a value
    Unset,      // unset by the script, or a local without a value: empty
    Unknown,    // set from what only a run knows ("read", "getopts")
    Inherited,  // only its attributes are the script's ("export NAME"): the value is the
                // environment's
  };
  State state = State::Unset;
  ShellValuePtr value;              // of a Set scalar
  std::optional<ShellArray> array;  // of a Set array
  bool exported = false;
  bool readonly = false;
  std::uint64_t export_order = 0;  // when it became exported, for the order of warnings
};

// Positional parameters ("$1", "$@"): known inside a function the script calls and after
// "set --"; the script's own arguments are not.
struct ShellPositional {
  bool known = false;
  std::vector<ShellValuePtr> words;
  ShellValuePtr name;  // "$0", when known: the name a "bash -c" text was given
};

class ShellVariables {
 public:
  ShellVariables();

  // The variable; nothing when the script never set, declared or unset it.
  const ShellVariable* find(std::string_view name) const;

  // The names the script assigns somewhere (set_script_names): a name the script gives a
  // value only later, or in a branch it does not take, is empty until then, as in bash;
  // any other name it never sets is the environment's.
  void set_script_names(std::unordered_set<std::string> names) { script_names_ = std::move(names); }
  bool is_script_name(std::string_view name) const {
    return script_names_.contains(std::string(name));
  }

  // These fail (false) on a read-only variable, as bash refuses them.
  bool assign(std::string_view name, ShellValuePtr value);
  bool assign_array(std::string_view name, ShellArray array);
  bool mark_unknown(std::string_view name);
  bool unset(std::string_view name);
  // Declares the variable (Inherited when it has no value yet) and changes its attributes.
  void declare(std::string_view name, std::optional<bool> exported, bool readonly);
  // The variables exported and set, in the order they became exported.
  std::vector<std::pair<std::string, const ShellVariable*>> exported() const;

  // Function calls: "local" variables are restored when the call ends.
  void enter_function(ShellPositional arguments);
  void leave_function();
  bool in_function() const { return !frames_.empty(); }
  void make_local(std::string_view name);

  ShellPositional& positional() { return positional_.back(); }
  const ShellPositional& positional() const { return positional_.back(); }

  // Subshells: what changes after `begin_subshell` is undone by `end_subshell`.
  void begin_subshell();
  void end_subshell();

 private:
  struct Saved {
    std::string name;
    std::optional<ShellVariable> previous;
  };
  ShellVariable& modify(std::string_view name);
  void restore(Saved saved);

  std::unordered_map<std::string, ShellVariable> variables_;
  std::unordered_set<std::string> script_names_;
  std::vector<std::vector<Saved>> frames_;  // per function call
  std::vector<ShellPositional> positional_;
  std::vector<Saved> undo_;
  struct Checkpoint {
    std::size_t undo_size = 0;
    std::vector<ShellPositional> positional;
    std::size_t frames = 0;
  };
  std::vector<Checkpoint> checkpoints_;
  std::uint64_t export_counter_ = 0;
};

}  // namespace tesmari::engine::recipe
