#pragma once
// A drawing surface of dots that renders as Braille pattern characters: each character
// cell holds 2 dots across and 4 down. x grows to the right, y downwards.

#include <cstdint>
#include <string>
#include <vector>

namespace tesmari::cli::pick {

class BrailleCanvas {
 public:
  // A canvas of `width` by `height` dots, all clear.
  BrailleCanvas(int width, int height);

  // Sets one dot; a dot outside the canvas is ignored.
  void set(int x, int y);
  // Sets every dot of the straight line between two dots, both ends included.
  void line(int x0, int y0, int x1, int y1);

  // One line per cell row from the top, joined by line feeds; a cell without dots is a
  // space, any other the Braille character of its dots (U+2801 to U+28FF).
  std::string render() const;

 private:
  int columns_;
  int rows_;
  std::vector<std::uint8_t> cells_;  // the dot bits of each cell, row by row
};

}  // namespace tesmari::cli::pick
