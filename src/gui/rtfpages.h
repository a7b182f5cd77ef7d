// Rich text laid out on printed pages: each paragraph's words wrapped at
// a width in points, each line as high as its tallest piece, lines going
// to the next page when the page is full (a line taller than a page still
// gets a page of its own). A word wider than the width is cut between
// characters. Tabs stop every half inch. Pieces are the drawing module's
// Text shapes, at their top left corners in points of the page.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "gui/draw/draw_api.h"
#include "gui/rtf.h"

namespace tv::gui {

struct RtfPageBox {
  double left = 18, top = 18;  // the printable area's corner on the page
  double width = 559, height = 806;
};
// Measures a text (UTF-8) in a font: its width and height in points.
using RtfMeasure = std::function<void(const draw::Font&, const std::string&, double* w, double* h)>;

// The font a run's style prints in.
draw::Font rtf_font(const rtf::Doc& d, const rtf::Style& s);
std::vector<std::vector<draw::Shape>> rtf_pages(const rtf::Doc& d, const RtfPageBox& box, const RtfMeasure& measure);

}  // namespace tv::gui
