// BMP files: the reader checks every field of the headers against the length
// of the bytes (a header size, width, height, bit count or colour count that
// would reach past the end refuses the file); the writer makes 1, 4 and 8-bit
// files of an indexed picture and 24-bit files of colours.
#include <cstring>

#include "gui/image/bytes.h"
#include "gui/image/codecs.h"

namespace tv::gui::image {

namespace {

using namespace bytes;

// A channel through its mask, scaled to 0-255.
uint32_t channel(uint32_t v, uint32_t mask) {
  // A zero mask has no set bit, so the loop below would never find one.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t top = mask >> shift;
  // For mask 0x7C00 the shift is 10 and top is 31, so a field of 16 becomes 16 * 255 / 31 = 131.
  // The product is 64-bit because a wide mask would overflow 32 bits.
  return static_cast<uint32_t>(static_cast<uint64_t>((v & mask) >> shift) * 255 / top);
}

}  // namespace

constexpr uint64_t MAX_PIXELS = 1u << 26;  // 64 M pixels

// Fills out with 0xRRGGBB pixels, top row first, and ix, when given, with the raw indexes and
// palette. All checks come before the first write to either, so a refused file leaves both
// unchanged.
bool decode_bmp(const uint8_t* b, size_t n, Pixels* out, Indexed* ix, std::string* why) {
  if (n < 14 + 40 || b[0] != 'B' || b[1] != 'M') return refuse(why, "not a bitmap file");
  uint32_t off = u32(b + 10);
  uint32_t hs = u32(b + 14);
  if (hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) return refuse(why, "unsupported bitmap header");
  // The first test guarantees 54 bytes, so n - 14 cannot wrap and the 40 header bytes read below
  // exist.
  if (hs > n - 14) return refuse(why, "bitmap header past the end of the file");
  const uint8_t* h = b + 14;
  int32_t w = static_cast<int32_t>(u32(h + 4)), ht = static_cast<int32_t>(u32(h + 8));
  uint16_t planes = u16(h + 12), bits = u16(h + 14);
  uint32_t comp = u32(h + 16), used = u32(h + 32);
  if (planes != 1) return refuse(why, "bad plane count");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return refuse(why, "bad bit count");
  if (comp != 0 && !(comp == 3 && (bits == 16 || bits == 32))) return refuse(why, "compressed bitmaps are not read");
  bool top_down = ht < 0;
  // A negative height means rows stored from the top down. INT32_MIN is refused because its
  // magnitude does not fit an int.
  if (w <= 0 || ht == 0 || ht == INT32_MIN) return refuse(why, "bad bitmap size");
  uint64_t H = top_down ? static_cast<uint64_t>(-static_cast<int64_t>(ht)) : static_cast<uint64_t>(ht);
  uint64_t W = static_cast<uint64_t>(w);
  if (W * H > MAX_PIXELS) return refuse(why, "bitmap too large");
  uint64_t colours = bits <= 8 ? (1u << bits) : 0;
  // A count of 0 means a full table, such as 256 entries for 8 bits. Above 8 bits the count is
  // ignored.
  if (bits <= 8 && used) {
    if (used > colours) return refuse(why, "bad colour count");
    colours = used;
  }
  uint64_t masks_at = 14 + 40;
  // The default for 16 bits is five bits per channel; explicit masks replace it when comp is 3.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 24 || bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  uint64_t table_at = 14 + static_cast<uint64_t>(hs);
  if (comp == 3) {
    // The masks start at byte 54 either way. After a 40-byte header they are extra data and push
    // the colour table on by 12; a longer header already contains them.
    if (hs == 40) {
      if (masks_at + 12 > n) return refuse(why, "bitmap masks past the end of the file");
      table_at += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = u32(b + masks_at + 4 * i);
  }
  if (table_at + 4 * colours > n) return refuse(why, "colour table past the end of the file");
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits take 15 bytes and occupy 16.
  uint64_t row = ((W * bits + 31) / 32) * 4;
  uint64_t data = off ? off : table_at + 4 * colours;
  // data > n is tested before n - data is formed, since the unsigned subtraction would wrap. The
  // pixels may not overlap the headers or the table either.
  if (data < table_at + 4 * colours || data > n || row * H > n - data) return refuse(why, "pixels past the end of the file");
  std::vector<uint32_t> pal(colours);
  for (uint64_t i = 0; i < colours; ++i) {
    const uint8_t* q = b + table_at + 4 * i;
    pal[i] = static_cast<uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
  }
  out->w = static_cast<int>(W);
  out->h = static_cast<int>(H);
  out->px.assign(W * H, 0);
  if (ix) {
    // Zero bits marks a picture that has no indexes.
    ix->bits = bits <= 8 ? bits : 0;
    ix->w = out->w;
    ix->h = out->h;
    ix->palette = pal;
    ix->idx.assign(bits <= 8 ? W * H : 0, 0);
  }
  for (uint64_t y = 0; y < H; ++y) {
    const uint8_t* r = b + data + row * (top_down ? y : H - 1 - y);
    uint32_t* d = out->px.data() + y * W;
    for (uint64_t x = 0; x < W; ++x) {
      uint32_t v;
      if (bits <= 8) {
        uint32_t k;
        // Within a byte the leftmost pixel is in the highest bits: for 4 bits, x = 0 takes the
        // upper half, and for 1 bit, x = 0 takes bit 7.
        if (bits == 8) k = r[x];
        else if (bits == 4) k = (r[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        else k = (r[x / 8] >> (7 - x % 8)) & 1;
        if (ix) ix->idx[y * W + x] = static_cast<uint8_t>(k);
        // A short palette can leave indexes without a colour; they show black, while ix keeps the
        // index as read.
        v = k < pal.size() ? pal[k] : 0;
      } else if (bits == 16) {
        uint32_t p = u16(r + 2 * x);
        v = channel(p, masks[0]) << 16 | channel(p, masks[1]) << 8 | channel(p, masks[2]);
      } else {
        const uint8_t* p = r + x * (bits / 8);
        uint32_t raw = bits == 24 ? (p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) : u32(p);
        v = channel(raw, masks[0]) << 16 | channel(raw, masks[1]) << 8 | channel(raw, masks[2]);
      }
      d[x] = v;
    }
  }
  return true;
}

// When ix is given it decides the size and depth and p is not used; otherwise p is written with 24
// bits.
bool encode_bmp(const Pixels* p, const Indexed* ix, std::vector<uint8_t>* out) {
  int bits = ix ? ix->bits : 24;
  int w = ix ? ix->w : p->w, h = ix ? ix->h : p->h;
  if (w <= 0 || h <= 0) return false;
  uint32_t colours = bits <= 8 ? 1u << bits : 0;
  uint64_t row = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
  uint64_t off = 14 + 40 + 4ull * colours;
  uint64_t total = off + row * h;
  // The file's size fields hold 32 bits, so a larger total cannot be recorded.
  if (total > 0xFFFFFFFFull) return false;
  std::vector<uint8_t>& o = *out;
  o.clear();
  o.reserve(total);
  o.push_back('B');
  o.push_back('M');
  put32(o, static_cast<uint32_t>(total));
  put32(o, 0);
  put32(o, static_cast<uint32_t>(off));
  put32(o, 40);
  put32(o, static_cast<uint32_t>(w));
  // The positive height announces rows from the bottom up, which is why the pixel loop starts at
  // the last row.
  put32(o, static_cast<uint32_t>(h));
  put16(o, 1);
  put16(o, static_cast<uint32_t>(bits));
  put32(o, 0);
  put32(o, static_cast<uint32_t>(row * h));
  put32(o, 3780);
  put32(o, 3780);
  put32(o, 0);
  put32(o, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    // The table is written at full length, with black for entries the palette lacks, because off
    // was computed from 1 << bits colours.
    uint32_t c = ix && i < ix->palette.size() ? ix->palette[i] : 0;
    o.push_back(static_cast<uint8_t>(c));
    o.push_back(static_cast<uint8_t>(c >> 8));
    o.push_back(static_cast<uint8_t>(c >> 16));
    o.push_back(0);
  }
  for (int y = h - 1; y >= 0; --y) {
    size_t start = o.size();
    // The new row starts as zeros: the 4-bit and 1-bit cases OR their pixels in, and the padding
    // stays 0. The row pointer is taken afterwards, since growing a vector may move its data.
    o.resize(start + row, 0);
    uint8_t* r = o.data() + start;
    for (int x = 0; x < w; ++x) {
      if (bits == 24) {
        uint32_t c = p->px[static_cast<size_t>(y) * w + x];
        r[3 * x] = static_cast<uint8_t>(c);
        r[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        r[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        continue;
      }
      uint8_t k = ix->idx[static_cast<size_t>(y) * w + x];
      if (bits == 8) r[x] = k;
      else if (bits == 4) r[x / 2] |= static_cast<uint8_t>((k & 15) << (x % 2 ? 0 : 4));
      else r[x / 8] |= static_cast<uint8_t>((k & 1) << (7 - x % 8));
    }
  }
  return true;
}

}  // namespace tv::gui::image
