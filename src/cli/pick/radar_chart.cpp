/*
 * Draws the radar chart in two units: dots for lines and cells for text, with 2 dots across and 4
 * down per cell. ChartGeometry places the centre and vertices in dots; the spokes with rings and
 * the value polygon are drawn on separate canvases. draw_radar_chart merges them cell by cell into
 * one grid and writes the labels last. The axis number is at once the index into ratings and shown
 * values and the vertex number.
 */
#include "cli/pick/radar_chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "cli/pick/braille_canvas.hpp"

namespace tesmari::cli::pick {
namespace {

struct Dot {
  int x = 0;
  int y = 0;
};

// The chart's shape in dots: x to the right, y downwards.
class ChartGeometry {
 public:
  ChartGeometry(std::size_t width_cells, std::size_t height_cells, std::size_t panel_height)
      : width_(2.0 * static_cast<double>(width_cells)),
        height_(4.0 * static_cast<double>(height_cells)) {
    // 8 dots are two cell rows, enough for the top axis's name and its text; a panel under 10 rows
    // keeps only one row free.
    const double top = panel_height >= 10 ? 8 : 4;  // room for the top label
    centre_x_ = width_ / 2;
    centre_y_ = top + 0.48 * (height_ - top);
    // The largest radius that fits on all four sides. For 40 by 14 cells the canvas is 80 by 56
    // dots, the centre (40, 31.04), and the room above limits the radius to 22.04. The minimum of
    // 4 can exceed the room in a tiny panel; to_dot then holds the dots on the canvas.
    radius_ = std::max({std::min({centre_x_ - 2, width_ - centre_x_ - 2, centre_y_ - top - 1,
                                  height_ - centre_y_ - 2}),
                        4.0});
  }

  double radius() const { return radius_; }

  // The point at `distance` from the centre along `axis`: intelligence straight up,
  // then clockwise.
  std::pair<double, double> point(std::size_t axis, double distance) const {
    // Because y grows downwards, starting at minus a quarter turn points up and increasing angles
    // run clockwise, 72 degrees per axis.
    const double angle =
        2 * std::numbers::pi * static_cast<double>(axis) / 5 - std::numbers::pi / 2;
    return {centre_x_ + distance * std::cos(angle), centre_y_ + distance * std::sin(angle)};
  }

  Dot dot(std::size_t axis, double distance) const {
    const auto [x, y] = point(axis, distance);
    return to_dot(x, y);
  }
  Dot centre() const { return to_dot(centre_x_, centre_y_); }

 private:
  // Rounded half away from zero and kept on the canvas.
  Dot to_dot(double x, double y) const {
    // The last valid dot is one less than the size, so a point exactly on the right or bottom edge
    // moves in by one.
    return Dot{static_cast<int>(std::clamp(std::round(x), 0.0, width_ - 1)),
               static_cast<int>(std::clamp(std::round(y), 0.0, height_ - 1))};
  }

  double width_;
  double height_;
  double centre_x_ = 0;
  double centre_y_ = 0;
  double radius_ = 0;
};

BrailleCanvas grid_canvas(const ChartGeometry& geometry, int width, int height) {
  BrailleCanvas canvas(width, height);
  const Dot centre = geometry.centre();
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    const Dot end = geometry.dot(axis, geometry.radius());
    canvas.line(centre.x, centre.y, end.x, end.y);
  }
  // The outermost ring uses the full radius and so meets the ends of the spokes.
  for (const double share : {1.0 / 3.0, 2.0 / 3.0, 1.0}) {
    const double distance = geometry.radius() * share;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
      const Dot from = geometry.dot(axis, distance);
      // The remainder joins the last axis back to the first and closes the ring.
      const Dot to = geometry.dot((axis + 1) % kAxisCount, distance);
      canvas.line(from.x, from.y, to.x, to.y);
    }
  }
  return canvas;
}

BrailleCanvas data_canvas(const ChartGeometry& geometry, const ChartValues& shown, int width,
                          int height) {
  // An axis without a shown value stays empty here, which keeps it apart from an axis whose value
  // is 0 and sits at the centre.
  std::array<std::optional<Dot>, kAxisCount> dots;
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    // The clamp keeps the polygon within the outer ring for any value passed in.
    if (shown[axis])
      dots[axis] = geometry.dot(axis, std::clamp(*shown[axis], 0.0, 1.0) * geometry.radius());
  }
  BrailleCanvas canvas(width, height);
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    const auto& next = dots[(axis + 1) % kAxisCount];
    // An edge needs both its ends, so a missing axis opens the polygon on both sides instead of
    // pulling it to the centre.
    if (dots[axis] && next) canvas.line(dots[axis]->x, dots[axis]->y, next->x, next->y);
    // Marks the vertex itself, so a value between two missing neighbours still shows as one dot.
    if (dots[axis]) canvas.set(dots[axis]->x, dots[axis]->y);
  }
  return canvas;
}

// Where an axis's name goes: its text follows one row below, in the same column and
// alignment.
struct LabelPlace {
  // The column of the first character for Left and of the last one for Right, as keep_inside
  // assumes.
  long x;
  long y;
  TextAlign align;
};

LabelPlace label_place(Axis axis, const ChartGeometry& geometry, long width, long height) {
  const auto [vertex_x, vertex_y] =
      geometry.point(static_cast<std::size_t>(axis), geometry.radius());
  // From dots to cells: 4 dots per row, 2 per column. Labels on the right round down and those on
  // the left round up before their offsets are applied.
  const auto base = static_cast<long>(std::floor(vertex_y / 4));
  const auto left = static_cast<long>(std::floor(vertex_x / 2));
  const auto right = static_cast<long>(std::ceil(vertex_x / 2));
  // Rows 0 and 1 belong to the top axis, and height - 2 leaves a row for the text under the name.
  // The grid's minimum height of 6 keeps the lower bound below the upper.
  const auto row = [height](long y) { return std::clamp(y, 2L, height - 2); };
  switch (axis) {
    case Axis::Speed:
      return {left + 2, row(base - 2), TextAlign::Left};
    case Axis::Speculation:
      return {left + 3, row(base), TextAlign::Left};
    case Axis::Memory:
      return {right - 3, row(base), TextAlign::Right};
    case Axis::Accuracy:
      return {right - 2, row(base - 2), TextAlign::Right};
    case Axis::Intelligence:
      break;
  }
  // The top axis is named above the chart, unclamped.
  return {width / 2, 0, TextAlign::Centre};
}

// The side vertices lie within two cells of the panel's edges, so a name or text placed
// beside one would run off the panel; both move inward together, just far enough to show
// whole (a text wider than the panel starts at its left edge).
long keep_inside(LabelPlace place, long length, long width) {
  switch (place.align) {
    case TextAlign::Left:
      // With 40 columns, a 12-character text placed at 36 moves to 28 and ends in column 39.
      return std::max(std::min(place.x, width - length), 0L);
    case TextAlign::Right:
      // A 12-character text ending in column 3 moves to end in column 11, so it starts in column
      // 0.
      return std::min(std::max(place.x, length - 1), width - 1);
    case TextAlign::Centre:
      break;
  }
  return place.x;
}

void put_rating(ChartGrid& grid, const AxisRating& rating, LabelPlace place) {
  const std::u32string label = screen_text(rating.label);
  const std::u32string text = screen_text(rating.text);
  // The longer of the two decides the shift, so name and text keep a common edge.
  const auto length = static_cast<long>(std::max(label.size(), text.size()));
  const long x = keep_inside(place, length, static_cast<long>(grid.width()));
  put_text(grid, label, x, place.y, place.align, ChartTone::Label);
  put_text(grid, text, x, place.y + 1, place.align, ChartTone::Value);
}

}  // namespace

ChartGrid draw_radar_chart(const ModelProfile& profile, const ChartValues& shown,
                           std::size_t panel_width, std::size_t panel_height) {
  const std::size_t width = std::max<std::size_t>(panel_width, 12);
  const std::size_t height = std::max<std::size_t>(panel_height, 6);
  // Gets the panel height as passed in, before the minimum is applied, to choose the room for the
  // top label.
  const ChartGeometry geometry(width, height, panel_height);
  const int dots_across = static_cast<int>(2 * width);
  const int dots_down = static_cast<int>(4 * height);
  // The layers stay on separate canvases because a cell holds one character and one tone; once
  // mixed, grid dots could not be told from data dots.
  const auto grid_rows = canvas_rows(grid_canvas(geometry, dots_across, dots_down), width, height);
  const auto data_rows =
      canvas_rows(data_canvas(geometry, shown, dots_across, dots_down), width, height);

  ChartGrid grid(width, height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (data_rows[y][x] != U' ') {
        grid.chars[y][x] = data_rows[y][x];
        grid.tones[y][x] = ChartTone::Data;
      } else if (grid_rows[y][x] != U' ') {
        grid.chars[y][x] = grid_rows[y][x];
        grid.tones[y][x] = ChartTone::Grid;
      }
    }
  }

  // Runs after the merge, because label characters must replace the dots beneath them.
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    const LabelPlace place = label_place(static_cast<Axis>(axis), geometry,
                                         static_cast<long>(width), static_cast<long>(height));
    put_rating(grid, profile.ratings[axis], place);
  }
  return grid;
}

}  // namespace tesmari::cli::pick
