// ICO and CUR files: a directory of images, each a DIB of twice the height
// (the colours, then the AND mask of 1 bit a pixel, ⌈width÷32⌉×4 bytes a
// row for every row) or a PNG. The first image is read; one image is
// written. Every field is checked against the length of the bytes.
#include <cstring>

#include "gui/image/bytes.h"
#include "gui/image/codecs.h"

namespace tv::gui::image {

namespace {

using namespace bytes;

}  // namespace

bool decode_ico(const uint8_t* b, size_t n, Icon* out, std::string* why) {
  if (n < 6 + 16 || u16(b) != 0 || (u16(b + 2) != 1 && u16(b + 2) != 2) || u16(b + 4) == 0)
    return refuse(why, "not an icon or cursor file");
  out->cursor = u16(b + 2) == 2;
  const uint8_t* e = b + 6;
  out->hot_x = out->cursor ? u16(e + 4) : 0;
  out->hot_y = out->cursor ? u16(e + 6) : 0;
  uint32_t size = u32(e + 8), off = u32(e + 12);
  if (off > n || size > n - off || size < 40) return refuse(why, "icon image past the end of the file");
  const uint8_t* d = b + off;
  if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) {
    out->ix.bits = 0;
    if (!decode_png(d, size, &out->px, why)) return false;
    out->mask.assign(out->px.px.size(), 0);
    return true;
  }
  // A DIB of twice the height: given to the BMP reader behind a file header.
  uint32_t hs = u32(d);
  if (hs != 40 || size < hs) return refuse(why, "bad icon image header");
  int32_t w = static_cast<int32_t>(u32(d + 4)), h2 = static_cast<int32_t>(u32(d + 8));
  uint16_t bits = u16(d + 14);
  if (w <= 0 || w > 4096 || h2 <= 0 || h2 % 2 || h2 / 2 > 4096) return refuse(why, "bad icon size");
  int32_t h = h2 / 2;
  uint64_t colours = bits <= 8 ? (1u << bits) : 0;
  if (bits <= 8 && u32(d + 32)) {
    if (u32(d + 32) > colours) return refuse(why, "bad colour count");
    colours = u32(d + 32);
  }
  uint64_t row = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
  uint64_t mrow = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
  uint64_t pixels = hs + 4 * colours;
  if (pixels + row * h > size) return refuse(why, "icon pixels past the end of the file");
  std::vector<uint8_t> bmp;
  bmp.reserve(14 + pixels + row * h);
  bmp.push_back('B');
  bmp.push_back('M');
  put32(bmp, static_cast<uint32_t>(14 + pixels + row * h));
  put32(bmp, 0);
  put32(bmp, static_cast<uint32_t>(14 + pixels));
  bmp.insert(bmp.end(), d, d + pixels + row * h);
  bmp[14 + 8] = static_cast<uint8_t>(h);
  bmp[14 + 9] = static_cast<uint8_t>(h >> 8);
  bmp[14 + 10] = bmp[14 + 11] = 0;
  bmp[14 + 16] = bmp[14 + 17] = bmp[14 + 18] = bmp[14 + 19] = 0;  // no compression
  if (!decode_bmp(bmp.data(), bmp.size(), &out->px, &out->ix, why)) return false;
  out->mask.assign(static_cast<size_t>(w) * h, 0);
  uint64_t mat = pixels + row * h;
  if (mat + mrow * h <= size) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = d + mat + mrow * (h - 1 - y);
      for (int32_t x = 0; x < w; ++x) out->mask[static_cast<size_t>(y) * w + x] = (r[x / 8] >> (7 - x % 8)) & 1;
    }
  }
  return true;
}

bool encode_ico(const Icon& ic, std::vector<uint8_t>* out) {
  const bool indexed = ic.ix.bits > 0 && ic.ix.bits <= 8;
  int w = indexed ? ic.ix.w : ic.px.w, h = indexed ? ic.ix.h : ic.px.h;
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  std::vector<uint8_t> bmp;
  if (!encode_bmp(indexed ? nullptr : &ic.px, indexed ? &ic.ix : nullptr, &bmp)) return false;
  // The DIB (header, colours, pixels) with twice the height, then the mask.
  std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
  uint32_t h2 = static_cast<uint32_t>(2 * h);
  std::memcpy(dib.data() + 8, &h2, 4);
  uint32_t mrow = ((static_cast<uint32_t>(w) + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    size_t start = dib.size();
    dib.resize(start + mrow, 0);
    for (int x = 0; x < w; ++x) {
      size_t k = static_cast<size_t>(y) * w + x;
      if (k < ic.mask.size() && ic.mask[k]) dib[start + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  std::vector<uint8_t>& o = *out;
  o.clear();
  put16(o, 0);
  put16(o, ic.cursor ? 2 : 1);
  put16(o, 1);
  o.push_back(static_cast<uint8_t>(w >= 256 ? 0 : w));
  o.push_back(static_cast<uint8_t>(h >= 256 ? 0 : h));
  o.push_back(static_cast<uint8_t>(indexed && ic.ix.bits < 8 ? 1 << ic.ix.bits : 0));
  o.push_back(0);
  put16(o, ic.cursor ? static_cast<uint32_t>(ic.hot_x) : 1);
  put16(o, ic.cursor ? static_cast<uint32_t>(ic.hot_y) : static_cast<uint32_t>(indexed ? ic.ix.bits : 24));
  put32(o, static_cast<uint32_t>(dib.size()));
  put32(o, 6 + 16);
  o.insert(o.end(), dib.begin(), dib.end());
  return true;
}

}  // namespace tv::gui::image
