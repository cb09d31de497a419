#pragma once
// Where the picker puts its recipe list and its chart panel for a terminal size, and
// which part of the list is scrolled into view.

#include <cstddef>

namespace tesmari::cli::pick {

struct PickerLayout {
  std::size_t list_top = 2;     // row 0 is the header, row 1 stays blank
  std::size_t list_height = 0;  // rows of the list
  std::size_t list_width = 0;   // columns of list rows, from column 0
  std::size_t item_height = 0;  // rows per recipe: 1 or 2
  std::size_t panel_x = 0;      // the chart panel's top-left cell
  std::size_t panel_y = 0;
  std::size_t panel_width = 0;  // both 0 when there is no panel
  std::size_t panel_height = 0;

  bool operator==(const PickerLayout&) const = default;
};

// The layout of a terminal of `columns` by `rows` showing `recipe_count` recipes: wide
// (the panel right of the list) from 88 columns and 11 rows; compact (no panel) below
// 28 columns or 16 rows; otherwise stacked (the panel centred under the list). Sizes
// below 20 columns or 6 rows are laid out as if they were that large.
PickerLayout compute_layout(std::size_t columns, std::size_t rows, std::size_t recipe_count);

// The first recipe shown: the previous offset, moved no further than needed to keep the
// selection among the list's visible rows.
std::size_t scroll_offset(std::size_t selection, std::size_t previous, const PickerLayout& layout);

}  // namespace tesmari::cli::pick
