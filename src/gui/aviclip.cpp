/*
 * Turns the bytes of a RIFF AVI file into a description of its first video stream, and its
 * uncompressed frames into pixels. read checks the file's signature, then a recursive walk over
 * the chunks fills the Clip as headers and frames go by. Frames are kept as offsets, not copies,
 * so raw_frame must be given the same bytes that read was. Motion JPEG frames are located here but
 * not decoded.
 */
#include "gui/aviclip.h"

#include <algorithm>

namespace tv::gui::avi {

namespace {

uint32_t u32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  // Little-endian, with no bounds check: the caller makes sure four bytes lie at the offset. The
  // top byte is cast first, since shifting it as an int could reach the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
bool is(const std::string& b, size_t at, const char* four) { return b.compare(at, 4, four, 4) == 0; }

struct Reader {
  const std::string& b;
  Clip* c;
  int stream = -1, video = -1;  // streams seen; the first video stream's number
  bool bad = false;
  uint32_t usec = 0;

  // The chunks of [from, to): lists entered, the headers and frames kept.
  void walk(size_t from, size_t to, int depth) {
    size_t at = from;
    while (!bad && at + 8 <= to) {
      uint32_t n = u32(b, at + 4);
      // With n cut to what is left, end never passes to, so nested walks and stored frames stay
      // inside the bytes.
      if (n > to - at - 8) n = static_cast<uint32_t>(to - at - 8);  // a chunk cut short ends the list
      size_t body = at + 8, end = body + n;
      if ((is(b, at, "LIST") || is(b, at, "RIFF")) && n >= 4 && depth < 8) {
        walk(body + 4, end, depth + 1);
      } else if (is(b, at, "avih") && n >= 4) {
        usec = u32(b, body);
      } else if (is(b, at, "strh") && n >= 8) {
        // Audio streams count too, because frame chunks carry the stream's number among all of
        // them.
        ++stream;
        if (is(b, body, "auds")) c->sound = true;
        if (is(b, body, "vids") && video < 0) {
          video = stream;
        }
      } else if (is(b, at, "strf") && stream == video && video >= 0 && c->bits == 0 && n >= 40) {
        int32_t w = static_cast<int32_t>(u32(b, body + 4)), h = static_cast<int32_t>(u32(b, body + 8));
        int bits = u16(b, body + 14);
        uint32_t comp = u32(b, body + 16), used = u32(b, body + 32), head = u32(b, body);
        if (w <= 0 || w > kMaxSide || h == 0 || h < -kMaxSide || h > kMaxSide) {
          bad = true;
          return;
        }
        c->w = w, c->h = h < 0 ? -h : h, c->top_down = h < 0, c->bits = bits;
        if (comp == 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
          c->codec = Codec::raw;
          if (bits == 8) {
            uint32_t count = used ? used : 256;
            // The colours follow the header of head bytes: 256 of them after 40 bytes need n of at
            // least 1064.
            if (count > 256 || head < 40 || head > n || head + 4ull * count > n) {
              bad = true;
              return;
            }
            for (uint32_t k = 0; k < count; ++k) c->palette.push_back(u32(b, body + head + 4 * k) & 0xFFFFFF);
          }
        } else if (is(b, body + 16, "MJPG") || is(b, body + 16, "mjpg")) {
          c->codec = Codec::mjpeg;
          // Zero bits means that no format was accepted yet, both here and in read, so a depth
          // must be set.
          if (c->bits == 0) c->bits = 24;
        } else {
          bad = true;
          return;
        }
      } else if (video >= 0 && n > 0 && c->frames.size() < kMaxFrames && b[at] == '0' + video / 10 &&
                 b[at + 1] == '0' + video % 10 && (b[at + 2] == 'd') && (b[at + 3] == 'b' || b[at + 3] == 'c')) {
        c->frames.emplace_back(body, n);
      }
      // Chunks start at even distances: a body of 5 bytes takes 6.
      at = end + (n & 1);
    }
  }
};

}  // namespace

Read read(const std::string& bytes, Clip* out) {
  *out = Clip{};
  if (bytes.size() < 12 || !is(bytes, 0, "RIFF") || !is(bytes, 8, "AVI ")) return Read::not_avi;
  Reader r{bytes, out};
  r.walk(12, bytes.size(), 1);
  if (r.bad || r.video < 0 || out->bits == 0 || out->frames.empty()) return Read::unsupported;
  // Microseconds rounded to milliseconds: 33367 gives 33. A zero leaves the Clip's default of 100.
  if (r.usec > 0) out->frame_ms = static_cast<int>(std::min<uint32_t>((r.usec + 500) / 1000, 60000));
  if (out->frame_ms < 1) out->frame_ms = 1;
  return Read::ok;
}

bool raw_frame(const std::string& bytes, const Clip& c, size_t i, std::vector<uint32_t>* px) {
  if (c.codec != Codec::raw || i >= c.frames.size()) return false;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, so 16 bytes and not 15.
  size_t stride = (static_cast<size_t>(c.w) * static_cast<size_t>(c.bits) + 31) / 32 * 4;
  auto [at, n] = c.frames[i];
  if (n < stride * static_cast<size_t>(c.h)) return false;
  px->assign(static_cast<size_t>(c.w) * static_cast<size_t>(c.h), 0);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  for (int y = 0; y < c.h; ++y) {
    const unsigned char* row = p + stride * static_cast<size_t>(c.top_down ? y : c.h - 1 - y);
    uint32_t* out = px->data() + static_cast<size_t>(y) * static_cast<size_t>(c.w);
    for (int x = 0; x < c.w; ++x) {
      switch (c.bits) {
        case 8: {
          uint8_t k = row[x];
          out[x] = k < c.palette.size() ? c.palette[k] : 0;
          break;
        }
        case 16: {
          uint16_t v = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
          uint32_t r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
          // Scales 0..31 to 0..255: 16 becomes 131, 31 becomes 255.
          out[x] = (r5 * 255 / 31) << 16 | (g5 * 255 / 31) << 8 | (b5 * 255 / 31);
          break;
        }
        default: {
          // Bytes lie blue, green, red; a fourth, at 32 bits, is ignored.
          const unsigned char* q = row + static_cast<size_t>(x) * static_cast<size_t>(c.bits / 8);
          out[x] = static_cast<uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
        }
      }
    }
  }
  return true;
}

}  // namespace tv::gui::avi
