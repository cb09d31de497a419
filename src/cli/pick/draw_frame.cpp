/*
 * Composes one picker frame by writing the header, the list, the chart or summary, and the footer
 * into a screen buffer, then rendering it. The layout decides which form is drawn: a panel with
 * both dimensions nonzero gets the chart, otherwise a summary appears if a row is free for it.
 * Nothing is kept between frames; selection, scroll offset and animation all arrive through the
 * view.
 */
#include "cli/pick/draw_frame.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/pick/chart_grid.hpp"
#include "cli/pick/ellipsize.hpp"
#include "cli/pick/radar_chart.hpp"
#include "cli/pick/screen_buffer.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/served_model_name.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::Recipe;

constexpr std::u32string_view kDefaultTag = U" [default]";
constexpr std::u32string_view kOverrideTag = U" [override]";
constexpr std::u32string_view kPieceSeparator = U" \u00b7 ";

// Positions are computed with signed numbers because an unsigned subtraction would wrap to a huge
// value on a terminal narrower than the text.
long signed_size(std::size_t value) {
  return static_cast<long>(value);
}

// `value` when it is positive, else 0.
std::size_t at_least_zero(long value) {
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// A rating's text where the list and the summary show it: only when known and saying
// something. Speculation has no "unknown" text to leave out.
std::optional<std::string_view> shown_text(const AxisRating& rating) {
  if (!rating.known || rating.text.empty() || rating.text == "unknown") return std::nullopt;
  return rating.text;
}

void draw_header(ScreenBuffer& screen, std::size_t columns,
                 const std::optional<std::string>& alias_target) {
  screen.put(1, 0, U"tesmari pick", CellStyle::AccentBold);
  // The reserve is the width kept for the title and hint on the left. The widest hint covers
  // columns 15 to 45, hence 48 there; the short one ends at column 27, hence 31.
  std::size_t reserve = 16;
  if (columns >= 80) {
    screen.put(15, 0, U"  set the \"default\" model alias", CellStyle::Dim);
    reserve = 48;
  } else if (columns >= 55) {
    screen.put(14, 0, U" \u00b7 set default", CellStyle::Dim);
    reserve = 31;
  }
  const std::size_t available = at_least_zero(signed_size(columns) - signed_size(reserve));
  // The lead takes 9 characters, so 12 leaves at least 3 for the name and keeps the subtraction
  // below from wrapping.
  if (available < 12) return;
  constexpr std::u32string_view kLead = U"default: ";
  const std::u32string name =
      ellipsize(screen_text(alias_target.value_or("(none)")), available - kLead.size());
  // Right-aligned with one free column at the edge: at 80 columns a name of 4 characters gives x =
  // 80 - 14 = 66, and the name ends in column 78.
  const long x = std::max(signed_size(columns) - signed_size(kLead.size() + name.size() + 1), 0L);
  screen.put(x, 0, kLead, CellStyle::Dim);
  screen.put(x + signed_size(kLead.size()), 0, name,
             alias_target ? CellStyle::Success : CellStyle::Dim);
}

// The second row of a recipe: its model and as many of its facts as fit.
void draw_model_line(ScreenBuffer& screen, std::size_t y, const Recipe& recipe,
                     const ModelProfile& profile, bool selected, const PickerLayout& layout) {
  screen.put(0, y, U"    model: ", CellStyle::Dim);
  // The "    model: " lead is 11 characters wide, which is also the column where the identity
  // starts.
  const std::size_t room = at_least_zero(signed_size(layout.list_width) - 11);
  const std::u32string identity = screen_text(engine::recipe::model_identity(recipe));
  // An identity that is too long takes the whole room in shortened form, and the facts are
  // dropped.
  if (identity.size() > room) {
    screen.put(11, y, ellipsize(identity, room), selected ? CellStyle::Bright : CellStyle::Muted);
    return;
  }
  screen.put(11, y, identity, selected ? CellStyle::Bright : CellStyle::Muted);
  const std::size_t suffix_room = room - identity.size();
  // The separator alone takes 3 characters, so with less than 6 a fact would have under 3 left.
  if (suffix_room < 6) return;
  std::vector<std::string_view> pieces{engine::recipe::listing_word(recipe.backend)};
  for (const Axis axis : {Axis::Intelligence, Axis::Speed, Axis::Speculation}) {
    if (const auto text = shown_text(profile[axis])) pieces.push_back(*text);
  }
  std::u32string suffix;
  for (const std::string_view piece : pieces) {
    std::u32string longer = suffix + std::u32string(kPieceSeparator) + screen_text(piece);
    // Stops at the first piece that does not fit and does not try a shorter later one, so the
    // facts shown are the leading ones in a fixed order: back-end, intelligence, speed,
    // speculation.
    if (longer.size() > suffix_room) break;
    suffix = std::move(longer);
  }
  screen.put(signed_size(11 + identity.size()), y, suffix, CellStyle::Dim);
}

void draw_list(ScreenBuffer& screen, const PickerView& view, std::size_t rows,
               const PickerLayout& layout) {
  // At least one recipe is drawn even when the list is lower than an item. The division needs an
  // item height above 0.
  const std::size_t visible = std::max<std::size_t>(layout.list_height / layout.item_height, 1);
  // Both vectors are read with the same index below, so the shorter one sets the bound.
  const std::size_t count = std::min(view.recipes.size(), view.profiles.size());
  const std::size_t end = std::min(count, view.offset + visible);
  for (std::size_t i = view.offset; i < end; ++i) {
    const std::size_t y = layout.list_top + (i - view.offset) * layout.item_height;
    // The forced minimum of one item can place a row below the screen.
    if (y >= rows) continue;
    const Recipe& recipe = view.recipes[i];
    const bool selected = i == view.selection;
    screen.put(2, y, selected ? U"\u25b6 " : U"  ",
               selected ? CellStyle::AccentBold : CellStyle::Plain);

    // The match is by name, so listed recipes sharing that name would all be tagged.
    const bool is_default = view.alias_target && *view.alias_target == recipe.name;
    const std::size_t tags_length =
        (is_default ? kDefaultTag.size() : 0) + (recipe.overrides_system ? kOverrideTag.size() : 0);
    // A name keeps at least 8 characters; the tags are then cut at the row's end.
    const auto name_room = static_cast<std::size_t>(
        std::max(signed_size(layout.list_width) - signed_size(4 + tags_length), 8L));
    const std::u32string name = ellipsize(screen_text(recipe.name), name_room);
    long x = 4;
    screen.put(x, y, name, selected ? CellStyle::AccentBold : CellStyle::Plain);
    x += signed_size(name.size());
    if (is_default) {
      screen.put(x, y, kDefaultTag, CellStyle::Success);
      x += signed_size(kDefaultTag.size());
    }
    if (recipe.overrides_system) {
      screen.put(x, y, kOverrideTag, CellStyle::Muted);
      x += signed_size(kOverrideTag.size());
    }

    if (layout.item_height == 1) {
      // Requires at least 9 columns after the name and tags; this also keeps the width passed to
      // ellipsize from wrapping below zero.
      if (x + 8 < signed_size(layout.list_width)) {
        const std::string detail =
            fmt::format(" \u00b7 model: {} \u00b7 {}", engine::recipe::model_identity(recipe),
                        engine::recipe::listing_word(recipe.backend));
        screen.put(x, y,
                   ellipsize(screen_text(detail), layout.list_width - static_cast<std::size_t>(x)),
                   CellStyle::Dim);
      }
    } else if (y + 1 < rows) {
      // With taller items the model goes on the following row, passed with the profile at the same
      // index as the recipe.
      draw_model_line(screen, y + 1, recipe, view.profiles[i], selected, layout);
    }
  }
}

void draw_chart(ScreenBuffer& screen, const ModelProfile& profile, const ChartValues& shown,
                std::size_t rows, const PickerLayout& layout) {
  const ChartGrid chart = draw_radar_chart(profile, shown, layout.panel_width, layout.panel_height);
  // The footer row stays uncovered.
  const std::size_t chart_rows =
      std::min(chart.height(), at_least_zero(signed_size(rows) - 1 - signed_size(layout.panel_y)));
  for (std::size_t i = 0; i < chart_rows; ++i) {
    long x = signed_size(layout.panel_x);
    // Cells are written one at a time because the tone can change from one character to the next.
    for (const auto& [character, tone] : copy_cells(chart, i, 0, chart.width())) {
      screen.put(x++, layout.panel_y + i, std::u32string_view(&character, 1), tone_style(tone));
    }
  }
}

// The compact layout's stand-in for the chart, on the row above the footer.
void draw_summary(ScreenBuffer& screen, const ModelProfile& profile, std::size_t columns,
                  std::size_t rows) {
  std::vector<std::string> pieces;
  // A rating without a text worth showing adds no piece, so the joined line has no empty entries
  // or doubled separators.
  const auto add = [&pieces](std::string_view name, std::optional<std::string_view> text) {
    if (text) pieces.push_back(fmt::format("{}: {}", name, *text));
  };
  add("Intelligence", shown_text(profile[Axis::Intelligence]));
  add("Speed", shown_text(profile[Axis::Speed]));
  add("Speculation", shown_text(profile[Axis::Speculation]));
  add("Memory", shown_text(profile[Axis::Memory]));
  if (pieces.empty()) return;
  const std::u32string line = screen_text(fmt::format("{}", fmt::join(pieces, "  \u00b7  ")));
  // Two columns stay free on either side, and a longer line is cut in its middle, keeping the
  // first and last facts readable.
  screen.put(2, rows - 2, ellipsize(line, at_least_zero(signed_size(columns) - 4)),
             CellStyle::Muted);
}

void draw_footer(ScreenBuffer& screen, std::size_t columns, std::size_t rows) {
  // The shortest help is the fallback and wider terminals replace it. The longest has 68
  // characters from column 1, so it ends in column 68 and fits the 70 it asks for.
  std::u32string_view help = U"\u2191/\u2193 \u00b7 enter set default \u00b7 q";
  if (columns >= 70) {
    help =
        U"\u2191/\u2193 move \u00b7 enter set as default \u00b7 pgup/pgdn jump \u00b7 home/end "
        U"\u00b7 q quit";
  } else if (columns >= 48) {
    help = U"\u2191/\u2193 move \u00b7 enter set default \u00b7 q quit";
  }
  screen.put(1, rows - 1, help, CellStyle::Dim);
}

}  // namespace

std::vector<std::string> draw_frame(const PickerView& view, Clock::time_point now,
                                    std::size_t columns, std::size_t rows,
                                    const PickerLayout& layout) {
  // Without this return, the footer's rows - 1 would wrap.
  if (rows == 0) return {};
  ScreenBuffer screen(columns, rows);
  draw_header(screen, columns, view.alias_target);
  draw_list(screen, view, rows, layout);
  // With no recipes there is no selected profile, and only the header and footer have something to
  // show.
  if (view.selection < view.profiles.size()) {
    const ModelProfile& profile = view.profiles[view.selection];
    if (layout.panel_width != 0 && layout.panel_height != 0) {
      draw_chart(screen, profile, shown_values(view.animation, now), rows, layout);
    } else {
      const std::size_t visible = std::max<std::size_t>(layout.list_height / layout.item_height, 1);
      // The list must end above the summary's row: with 24 rows the summary is in row 22 and the
      // list may reach row 21. The visible count has to be worked out as in draw_list, or the two
      // could overlap. Testing for more than 5 rows first keeps rows - 2 from wrapping.
      if (rows > 5 && layout.list_top + visible * layout.item_height <= rows - 2) {
        draw_summary(screen, profile, columns, rows);
      }
    }
  }
  draw_footer(screen, columns, rows);
  return screen.render();
}

}  // namespace tesmari::cli::pick
