// An enhanced metafile of a control's picture: the records (little-endian,
// each a type, its size in bytes and its fields) that draw the shapes a
// control's look is made of, in pixels of a device of the picture's size:
// rectangles, ellipses, arcs, chords and sectors, polygons and lines, edges,
// markers, text in its font and colour, and pictures as 32-bit device
// independent bitmaps. Pens and brushes are made for each shape and deleted
// after it; hatches keep their style; raster operations other than copying
// the pen are drawn as copies.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/draw/draw_api.h"

namespace tv::com {

// Record types written.
enum EmfRecord : uint32_t {
  EMR_HEADER_ = 1, EMR_POLYGON_ = 3, EMR_POLYLINE_ = 4, EMR_EOF_ = 14, EMR_SETBKMODE_ = 18, EMR_SETTEXTCOLOR_ = 24,
  EMR_SELECTOBJECT_ = 37, EMR_CREATEPEN_ = 38, EMR_CREATEBRUSHINDIRECT_ = 39, EMR_DELETEOBJECT_ = 40,
  EMR_ELLIPSE_ = 42, EMR_RECTANGLE_ = 43, EMR_ROUNDRECT_ = 44, EMR_ARC_ = 45, EMR_CHORD_ = 46, EMR_PIE_ = 47,
  EMR_STRETCHDIBITS_ = 81, EMR_EXTCREATEFONTINDIRECTW_ = 82, EMR_EXTTEXTOUTW_ = 84,
};
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// The metafile of the shapes on a w × h pixel picture of the background
// colour (0xRRGGBB), first of all a rectangle of it.
std::vector<uint8_t> emf_of_shapes(const std::vector<gui::draw::Shape>& shapes, int w, int h, uint32_t ground);

}  // namespace tv::com
