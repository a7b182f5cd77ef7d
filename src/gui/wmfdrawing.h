// A metafile's shapes as drawing-object descriptions (wmfdrawing.cpp): what
// the Clipboard's Metafile reads as, one item a shape, from which a program
// rebuilds the picture with ⎕WC. Plain C++: no workspace is touched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/draw/draw_api.h"

namespace tv::gui {

// A value in a description: numbers (a scalar, a vector, or with cols > 0
// a matrix of that many columns), a text, or a list of values.
struct DrawValue {
  enum Kind { NUMS, TEXT, LIST } kind = NUMS;
  std::vector<double> nums;
  bool scalar = false;
  uint32_t cols = 0;
  std::u32string text;
  std::vector<DrawValue> items;
};

// The descriptions of the shapes, in order: each item a list of its name
// ("c1", "c2", … in order of making) and its description, a list of the
// kind ("POLY" "ELLIPSE" "RECT" "TEXT" "FONT"), its positional values and
// its (name value) pairs. A text is preceded by an item of its font, which
// it names in its "FONT" pair. Coordinates are y x; colours red green
// blue. Markers (single pixels) and pictures have no description.
std::vector<DrawValue> metafile_drawing(const std::vector<draw::Shape>& shapes);

}  // namespace tv::gui
