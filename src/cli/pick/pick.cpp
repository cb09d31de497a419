/*
 * Runs the command in two ways: a given name goes straight to recipe_files, otherwise the recipes
 * are loaded, rated and shown in a full-screen loop. Picker turns keys into a selection index and
 * redraws; run_pick turns the returned index back into a recipe. Loading and rating come before
 * raw mode, so their early exit leaves the terminal alone, and the terminal is restored before the
 * alias is set.
 */
#include "cli/pick/pick.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "cli/pick/alias_target.hpp"
#include "cli/pick/axis_animation.hpp"
#include "cli/pick/draw_frame.hpp"
#include "cli/pick/model_profile.hpp"
#include "cli/pick/picker_keys.hpp"
#include "cli/pick/picker_layout.hpp"
#include "cli/recipe_files/default_alias.hpp"
#include "engine/recipe_store.hpp"
#include "platform/platform.hpp"
#include "platform/terminal.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::Recipe;
using namespace std::chrono_literals;

// Alternate screen on, cursor hidden, screen cleared, cursor home.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
// Colours reset, cursor shown, alternate screen off.
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Bounds the wait for a first byte and for the bytes after an escape alike, so a lone escape quits
// only once this has passed.
constexpr auto kKeyWait = 100ms;
// Follows every drawn frame. It also keeps the loop from spinning when a read fails at once and
// comes back as "no key".
constexpr auto kFramePause = 16ms;
constexpr platform::TerminalSize kFallbackSize{80, 24};

// Three divisions by 1024 take bytes to GiB: 17179869184 gives 16. An unknown size stays empty for
// the ratings to deal with.
std::optional<double> memory_gib() {
  const auto bytes = platform::total_physical_memory();
  if (!bytes) return std::nullopt;
  return static_cast<double>(*bytes) / 1024.0 / 1024.0 / 1024.0;
}

bool is_move(PickerKey key) {
  return key != PickerKey::None && key != PickerKey::Quit && key != PickerKey::Choose;
}

// The picker on the alternate screen, from its first frame until a quit or a choice.
class Picker {
 public:
  // Needs at least one recipe and a profile for each, in the same order, because
  // profiles_[selection_] is read here already. run_pick returns early on an empty list.
  Picker(const std::vector<Recipe>& recipes, const std::vector<ModelProfile>& profiles,
         const std::optional<std::string>& alias_target, platform::RawTerminal& terminal,
         Console& console)
      : recipes_(recipes),
        profiles_(profiles),
        alias_target_(alias_target),
        terminal_(terminal),
        console_(console) {
    // The picker opens on the recipe the alias points to; without an alias, or when no recipe has
    // that name, the selection stays at 0.
    if (alias_target) {
      const auto target = std::ranges::find(recipes, *alias_target, &Recipe::name);
      if (target != recipes.end()) selection_ = static_cast<std::size_t>(target - recipes.begin());
    }
    animation_ = ease_towards(chart_origin(), profiles_[selection_], Clock::now());
  }

  // The recipe chosen with enter; nothing after a quit.
  std::optional<std::size_t> run() {
    // One reader serves the first byte and the rest of an escape sequence, so both come from the
    // same terminal in order.
    const NextByte next = [this] { return terminal_.read_byte(kKeyWait); };
    for (;;) {
      const auto byte = next();
      const PickerKey key = byte ? decode_key(*byte, next) : PickerKey::None;
      if (key == PickerKey::Quit) return std::nullopt;
      if (key == PickerKey::Choose) return selection_;
      if (is_move(key)) {
        // Keys that keep coming draw nothing until they pause.
        move(key);
        continue;
      }
      // Reached when the wait ran out or the byte meant nothing, so an idle picker still advances
      // its animation and notices a new terminal size.
      draw();
      std::this_thread::sleep_for(kFramePause);
    }
  }

 private:
  // The chart eases from where it stands now towards the newly selected recipe.
  void move(PickerKey key) {
    selection_ = navigate(key, selection_, recipes_.size());
    // A single time serves both as the moment the old animation is sampled and as the start of the
    // new one; two readings would let the chart jump when a move interrupts an animation.
    const auto now = Clock::now();
    animation_ = ease_towards(shown_values(animation_, now), profiles_[selection_], now);
  }

  void draw() {
    const auto size = platform::terminal_size().value_or(kFallbackSize);
    const PickerLayout layout = compute_layout(size.columns, size.rows, recipes_.size());
    // Uses the offset of the frame before, so the list scrolls only when the selection would leave
    // the visible rows.
    offset_ = scroll_offset(selection_, offset_, layout);
    const PickerView view{.recipes = recipes_,
                          .profiles = profiles_,
                          .selection = selection_,
                          .offset = offset_,
                          .animation = animation_,
                          .alias_target = alias_target_};
    const std::vector<std::string> lines =
        draw_frame(view, Clock::now(), size.columns, size.rows, layout);
    std::string frame = "\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      frame += lines[i];
      // The last row gets no line break, since one at the bottom of the screen would scroll it.
      // The carriage return is explicit because a raw terminal may not add it.
      if (i + 1 < lines.size()) frame += "\r\n";
    }
    console_.write_out(frame);
  }

  // The references belong to run_pick, whose locals must outlive the Picker.
  const std::vector<Recipe>& recipes_;
  const std::vector<ModelProfile>& profiles_;
  const std::optional<std::string>& alias_target_;
  platform::RawTerminal& terminal_;
  Console& console_;
  std::size_t selection_ = 0;
  std::size_t offset_ = 0;
  AxisAnimation animation_;
};

}  // namespace

int run_pick(const std::optional<std::string>& model, Console& console) {
  if (model) return recipe_files::pick_default(*model, console);

  std::vector<Recipe> loaded = engine::recipe_store::load_all();
  // Must run before the next line moves `loaded` away; `alias` is a Recipe of its own and stays
  // usable afterwards.
  const std::optional<Recipe> alias = find_alias(loaded);
  const std::vector<Recipe> recipes = without_alias(std::move(loaded));
  if (recipes.empty()) {
    console.write_err("No recipes to pick from. Add one with `tesmari add`.\n");
    return 1;
  }
  const std::optional<std::string> target = alias_target(recipes, alias);
  const std::vector<ModelProfile> profiles = build_profiles(recipes, memory_gib());

  const std::unique_ptr<platform::RawTerminal> terminal = platform::enter_raw_terminal();
  if (!terminal) {
    console.write_err("`tesmari pick` needs an interactive terminal.\n");
    return 1;
  }
  // A signal between these two leaves the normal screen, which is harmless.
  terminal->set_leave_text(kLeaveScreen);
  console.write_out(kEnterScreen);
  const std::optional<std::size_t> chosen =
      Picker(recipes, profiles, target, *terminal, console).run();
  // The normal screen is back before the alias is written, so its lines stay visible.
  terminal->restore();
  if (!chosen) return 0;
  // The index counts in `recipes`, the list without the alias, and not in the list as loaded.
  return recipe_files::set_default_alias(recipes[*chosen], console);
}

}  // namespace tesmari::cli::pick
