/*
 * Computes the picker's geometry from plain numbers. compute_layout tries the wide form, then the
 * one without a panel, then the stacked one, and scroll_offset uses the resulting list height and
 * item height.
 */
#include "cli/pick/picker_layout.hpp"

#include <algorithm>

namespace tesmari::cli::pick {

PickerLayout compute_layout(std::size_t columns, std::size_t rows, std::size_t recipe_count) {
  // These floors keep the unsigned subtractions below from wrapping.
  const std::size_t cols = std::max<std::size_t>(columns, 20);
  const std::size_t lines = std::max<std::size_t>(rows, 6);
  const std::size_t list_rows = lines - 3;
  PickerLayout layout;
  if (columns >= 88 && list_rows >= 8) {
    // At 100 columns the panel takes 36, the list 61, and the panel starts at column 63.
    const std::size_t panel = std::clamp<std::size_t>(36 * cols / 100, 30, 42);
    layout.list_height = list_rows;
    layout.list_width = cols - panel - 3;
    layout.item_height = 2;
    layout.panel_x = cols - panel - 1;
    layout.panel_y = 2;
    layout.panel_width = panel;
    layout.panel_height = std::min<std::size_t>(list_rows, 24);
  } else if (columns < 28 || list_rows < 13) {
    layout.list_height = list_rows;
    layout.list_width = cols - 4;
    layout.item_height = list_rows >= 4 ? 2 : 1;
  } else {
    const std::size_t whole_list = 2 * recipe_count + 1;
    const std::size_t rest = list_rows > whole_list ? list_rows - whole_list : 0;
    // With 30 rows, 5 recipes leave 16 rows, so the list takes 10 and the panel 14. With 20
    // recipes nothing is left: the list shrinks to 18 rows and the panel gets 8.
    layout.list_height = rest >= 8 ? 2 * recipe_count : lines - 12;
    layout.list_width = cols - 4;
    layout.item_height = 2;
    layout.panel_width = std::clamp<std::size_t>(cols - 4, 28, 44);
    layout.panel_x = cols > layout.panel_width ? (cols - layout.panel_width) / 2 : 0;
    layout.panel_y = layout.list_height + 3;
    layout.panel_height = std::clamp<std::size_t>(rest, 8, 14);
  }
  return layout;
}

std::size_t scroll_offset(std::size_t selection, std::size_t previous, const PickerLayout& layout) {
  // A default-built layout has item_height 0, so `layout` must come from compute_layout.
  const std::size_t visible = layout.list_height / layout.item_height;
  std::size_t offset = std::min(selection, previous);
  if (selection >= offset + visible) offset = selection + 1 - visible;
  return offset;
}

}  // namespace tesmari::cli::pick
