// The enhanced metafile of a control's picture: records that follow one
// another to the end, each shape's pens and brushes made, chosen and
// deleted, and the shapes' places, colours, texts and pixels in them.
#include "com/emf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace tv::com {
namespace {

using gui::draw::Shape;

struct Record {
  uint32_t type;
  std::vector<uint32_t> words;  // after type and size
};

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::vector<Record> records_of(const std::vector<uint8_t>& b) {
  std::vector<Record> out;
  for (size_t at = 0; at + 8 <= b.size();) {
    uint32_t size = word(b, at + 4);
    EXPECT_TRUE(size >= 8 && size % 4 == 0 && at + size <= b.size()) << "record at " << at;
    if (size < 8 || at + size > b.size()) break;
    Record r{word(b, at), {}};
    for (size_t k = at + 8; k < at + size; k += 4) r.words.push_back(word(b, k));
    out.push_back(std::move(r));
    at += size;
  }
  return out;
}

TEST(EnhancedMetafile, ShapesBecomeRecordsThatReadBack) {
  Shape rect;
  rect.kind = gui::draw::SK_RECT;
  rect.x = 5, rect.y = 6, rect.w = 20, rect.h = 10;
  rect.pen_col = 0x0000FF, rect.fill = gui::draw::FILL_SOLID, rect.fill_col = 0xFF0000;
  Shape hatched;
  hatched.kind = gui::draw::SK_POLY;
  hatched.pts = {1, 2, 30, 2, 15, 40};
  hatched.closed = true, hatched.fill = 5, hatched.fill_col = 0x00FF00, hatched.pen = false;
  Shape line = hatched;
  line.closed = false, line.pen = true, line.pen_style = 1, line.pen_w = 3;
  Shape sector;
  sector.kind = gui::draw::SK_ELLIPSE;
  sector.x = 0, sector.y = 0, sector.w = 40, sector.h = 20, sector.arc = true, sector.start = 0,
  sector.end = M_PI / 2;
  Shape words;
  words.kind = gui::draw::SK_TEXT;
  words.text = "Hi\nÆ";
  words.x = 3, words.y = 4, words.pen_col = 0x123456, words.font.px = 12;
  gui::draw::Pixels px{2, 1, {0xAABBCC, 0x010203}};
  Shape pic;
  pic.kind = gui::draw::SK_IMAGE;
  pic.x = 10, pic.y = 10, pic.w = 4, pic.h = 2, pic.image = &px;
  std::vector<uint8_t> b = emf_of_shapes({rect, hatched, line, sector, words, pic}, 80, 60, 0x00FF00);
  std::vector<Record> r = records_of(b);
  ASSERT_GE(r.size(), 3u);
  // The header: bounds, signature, bytes, records, handles; the end last.
  ASSERT_EQ(EMR_HEADER_, r[0].type);
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 79, 59}), std::vector<uint32_t>(r[0].words.begin(), r[0].words.begin() + 4));
  EXPECT_EQ(kEmfSignature, r[0].words[8]);
  EXPECT_EQ(b.size(), r[0].words[10]);
  EXPECT_EQ(r.size(), r[0].words[11]);
  EXPECT_EQ(EMR_EOF_, r.back().type);

  // Every object made is chosen by handle and deleted before its handle
  // is made again; nothing is left at the end.
  std::map<uint32_t, int> live;
  std::vector<uint32_t> brushes, pens, boxes;
  std::u16string texts;
  for (const Record& x : r) {
    if (x.type == EMR_CREATEPEN_ || x.type == EMR_CREATEBRUSHINDIRECT_ || x.type == EMR_EXTCREATEFONTINDIRECTW_) {
      EXPECT_EQ(0, live[x.words[0]]++) << "handle " << x.words[0] << " made twice";
      (x.type == EMR_CREATEPEN_ ? pens : brushes).push_back(x.type == EMR_CREATEPEN_ ? x.words[4] : x.words[2]);
      if (x.type == EMR_CREATEBRUSHINDIRECT_) brushes.push_back(x.words[1] * 100 + x.words[3]);
    }
    if (x.type == EMR_SELECTOBJECT_ && !(x.words[0] & 0x80000000u)) {
      EXPECT_EQ(1, live[x.words[0]]) << "handle " << x.words[0] << " chosen while not made";
    }
    if (x.type == EMR_DELETEOBJECT_) {
      EXPECT_EQ(1, live[x.words[0]]) << "handle " << x.words[0] << " deleted while not made";
      live[x.words[0]] = 0;
    }
    if (x.type == EMR_RECTANGLE_) boxes.insert(boxes.end(), x.words.begin(), x.words.end());
    if (x.type == EMR_EXTTEXTOUTW_) {
      uint32_t n = x.words[9];
      const auto* u = reinterpret_cast<const char16_t*>(x.words.data() + 17);
      texts += std::u16string(u, n) + u"|";
    }
  }
  for (auto [h, n] : live) EXPECT_EQ(0, n) << "handle " << h << " left";
  // The ground first, then the Rect (colours 0x00BBGGRR); the hatch kept
  // (style 2, diagonal cross 4).
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 80, 60, 5, 6, 25, 16}), boxes);
  ASSERT_GE(brushes.size(), 5u);
  EXPECT_EQ(0x00FF00u, brushes[0]);
  EXPECT_EQ(0x0000FFu, brushes[2]);
  EXPECT_EQ(0x00FF00u, brushes[4]);
  EXPECT_EQ(204u, brushes[5]);
  EXPECT_EQ(0xFF0000u, pens[0]) << "the Rect's pen";
  EXPECT_EQ(u"Hi|Æ|", texts);

  // The sector: its box and the ends at three and twelve o'clock.
  bool sector_seen = false, picture_seen = false;
  for (const Record& x : r) {
    if (x.type == EMR_PIE_) {
      sector_seen = true;
      EXPECT_EQ((std::vector<uint32_t>{0, 0, 40, 20, 40, 10, 20, 0}), x.words);
    }
    if (x.type == EMR_STRETCHDIBITS_) {
      picture_seen = true;
      // Destination, source size, a top-down 32-bit bitmap, its pixels.
      EXPECT_EQ(10u, x.words[4]);
      EXPECT_EQ(2u, x.words[8]);
      EXPECT_EQ(4u, x.words[16]);
      EXPECT_EQ(static_cast<uint32_t>(-1), x.words[20]);
      EXPECT_EQ(0xAABBCCu, x.words[28]);
      EXPECT_EQ(0x010203u, x.words[29]);
    }
  }
  EXPECT_TRUE(sector_seen);
  EXPECT_TRUE(picture_seen);
}

}  // namespace
}  // namespace tv::com
