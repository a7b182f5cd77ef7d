// PNG (Cairo's libpng streams), JPEG (libjpeg), GIF (giflib) and the choice
// of reader by signature.
#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// After <cstdio>: libjpeg's header needs FILE.
#include <jpeglib.h>

#include "gui/image/codecs.h"

namespace tv::gui::image {

namespace {

// Equals 67,108,864 pixels, for example 8192 × 8192, or 256 MiB at 4 bytes a pixel. The decoders
// multiply the sides in 64 bits before comparing, so two large 32-bit sides cannot wrap round to a
// small product.
constexpr uint64_t MAX_PIXELS = 1u << 26;

// The read cursor behind the PNG and GIF callbacks. It borrows the caller's bytes, and both
// callbacks keep at ≤ n, so n - at cannot wrap.
struct Reader {
  const uint8_t* b;
  size_t n, at;
};

// All or nothing: a request for more than what remains fails without moving the cursor, and Cairo
// then returns a surface in an error state, which decode_png turns into its refusal.
cairo_status_t read_png(void* c, unsigned char* data, unsigned int len) {
  auto* r = static_cast<Reader*>(c);
  if (len > r->n - r->at) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->b + r->at, len);
  r->at += len;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_bytes(void* c, const unsigned char* data, unsigned int len) {
  static_cast<std::vector<uint8_t>*>(c)->insert(static_cast<std::vector<uint8_t>*>(c)->end(), data, data + len);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG's size from its header, checked before anything is decoded.
bool png_size(const uint8_t* b, size_t n, uint64_t* w, uint64_t* h) {
  // The eight signature bytes, the chunk length and the chunk type come first, so the width is at
  // 16 to 19 and the height at 20 to 23, both big-endian.
  if (n < 24) return false;
  *w = static_cast<uint64_t>(b[16]) << 24 | b[17] << 16 | b[18] << 8 | b[19];
  *h = static_cast<uint64_t>(b[20]) << 24 | b[21] << 16 | b[22] << 8 | b[23];
  return true;
}

// libjpeg's errors end here: the jump crosses libjpeg's C frames only.
struct JpegError {
  // Must stay the first member: jpeg_fail gets only the address of mgr and casts it back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};
// libjpeg expects error_exit not to return. The message is formatted before the jump, while the
// decoder's state still describes the error, and jpeg_run copies it out after landing.
void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->text);
  longjmp(e->jump, 1);
}
// Drops warnings and traces instead of printing them. A warning does not end the decode, so damage
// that libjpeg can patch over still gives a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Decode into a buffer of the caller's: nothing with a destructor lives in
// this frame while libjpeg may jump.
int jpeg_run(const uint8_t* b, size_t n, uint32_t** px, int* w, int* h, char* why) {
  jpeg_decompress_struct d;
  JpegError e;
  // Zeroed so that the jpeg_destroy_decompress in the error branch has no stray pointers to follow
  // if creation itself fails.
  std::memset(&d, 0, sizeof d);
  d.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_fail;
  e.mgr.emit_message = jpeg_quiet;
  e.text[0] = 0;
  // Changed after setjmp and read after the jump: volatile.
  unsigned char* volatile row = nullptr;
  // Set before the first libjpeg call that can fail. Every later error lands here with row and *px
  // either null or owned, so both can be freed; for that the caller must pass *px as null. The
  // buffer at why must hold 200 bytes.
  if (setjmp(e.jump)) {
    std::snprintf(why, 200, "%s", e.text);
    std::free(row);
    std::free(*px);
    *px = nullptr;
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, b, static_cast<unsigned long>(n));
  jpeg_read_header(&d, TRUE);
  // Tested on the header's size, before jpeg_start_decompress allocates its working memory.
  if (static_cast<uint64_t>(d.image_width) * d.image_height > MAX_PIXELS) {
    std::snprintf(why, 200, "%s", "picture too large");
    jpeg_destroy_decompress(&d);
    return 0;
  }
  // Grey and YCbCr files are converted to three bytes a pixel by libjpeg. A colour space it cannot
  // convert to RGB, such as CMYK, raises an error and ends in the branch above.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  uint64_t W = d.output_width, H = d.output_height;
  // The output size is final only after the start call, so it is tested again. The component test
  // protects row, which has room for exactly 3 bytes a pixel.
  if (W * H > MAX_PIXELS || d.output_components != 3) {
    std::snprintf(why, 200, "%s", "picture too large");
    jpeg_destroy_decompress(&d);
    return 0;
  }
  *px = static_cast<uint32_t*>(std::malloc(W * H * 4));
  row = static_cast<unsigned char*>(std::malloc(W * 3));
  if (!*px || !row) {
    std::free(row);
    std::free(*px);
    *px = nullptr;
    jpeg_destroy_decompress(&d);
    std::snprintf(why, 200, "%s", "out of memory");
    return 0;
  }
  // libjpeg advances output_scanline itself as it delivers a row, so y is taken before the read.
  while (d.output_scanline < H) {
    uint64_t y = d.output_scanline;
    unsigned char* rp = row;
    JSAMPROW r = rp;
    jpeg_read_scanlines(&d, &r, 1);
    for (uint64_t x = 0; x < W; ++x)
      (*px)[y * W + x] = static_cast<uint32_t>(rp[3 * x]) << 16 | rp[3 * x + 1] << 8 | rp[3 * x + 2];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::free(row);
  *w = static_cast<int>(W);
  *h = static_cast<int>(H);
  return 1;
}

// Unlike read_png, this hands over what is left and returns the shorter count; giflib sees the
// shortfall as a read error. A negative length counts as 0.
int gif_read(GifFileType* g, GifByteType* data, int len) {
  auto* r = static_cast<Reader*>(g->UserData);
  size_t k = std::min(static_cast<size_t>(len < 0 ? 0 : len), r->n - r->at);
  std::memcpy(data, r->b + r->at, k);
  r->at += k;
  return static_cast<int>(k);
}

int gif_write(GifFileType* g, const GifByteType* data, int len) {
  auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
  o->insert(o->end(), data, data + len);
  return len;
}

}  // namespace

bool decode_png(const uint8_t* b, size_t n, Pixels* out, std::string* why) {
  uint64_t w = 0, h = 0;
  if (!png_size(b, n, &w, &h) || w == 0 || h == 0 || w * h > MAX_PIXELS) {
    *why = "bad or too large PNG picture";
    return false;
  }
  Reader r{b, n, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &r);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    *why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  int W = cairo_image_surface_get_width(s), H = cairo_image_surface_get_height(s);
  // Cairo gives the stride in bytes; divided by 4 it counts 32-bit pixels, the unit d is indexed
  // in. It can exceed W, so rows are not assumed to touch.
  int stride = cairo_image_surface_get_stride(s) / 4;
  bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  const auto* d = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  out->w = W;
  out->h = H;
  out->px.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t v = d[static_cast<size_t>(y) * stride + x];
      if (alpha) {
        // Premultiplied by Cairo: over white, as a picture without alpha.
        uint32_t a = v >> 24, inv = 255 - a;
        // A premultiplied channel over white is the channel plus 255 - alpha. With alpha 128 and a
        // stored red of 64, inv is 127 and the result 191. The min below keeps a channel larger
        // than its alpha from spilling into its neighbour.
        uint32_t rr = ((v >> 16) & 255) + inv, gg = ((v >> 8) & 255) + inv, bb = (v & 255) + inv;
        v = std::min(rr, 255u) << 16 | std::min(gg, 255u) << 8 | std::min(bb, 255u);
      }
      out->px[static_cast<size_t>(y) * W + x] = v & 0xFFFFFF;
    }
  cairo_surface_destroy(s);
  return true;
}

// Owns the buffer that jpeg_run fills: on failure it is already freed and null, on success it is
// copied into out and freed here.
bool decode_jpeg(const uint8_t* b, size_t n, Pixels* out, std::string* why) {
  uint32_t* px = nullptr;
  int w = 0, h = 0;
  char msg[200] = {0};
  if (!jpeg_run(b, n, &px, &w, &h, msg)) {
    *why = msg[0] ? msg : "bad JPEG picture";
    return false;
  }
  out->w = w;
  out->h = h;
  out->px.assign(px, px + static_cast<size_t>(w) * h);
  std::free(px);
  return true;
}

bool decode_gif(const uint8_t* b, size_t n, Pixels* out, std::string* why) {
  Reader r{b, n, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&r, gif_read, &err);
  if (!g) {
    *why = GifErrorString(err) ? GifErrorString(err) : "bad GIF picture";
    return false;
  }
  uint64_t SW = static_cast<uint64_t>(g->SWidth), SH = static_cast<uint64_t>(g->SHeight);
  // The order matters: the canvas size is refused before DGifSlurp unpacks the frames, and
  // SavedImages[0] may be used only after a successful slurp with at least one image.
  if (SW == 0 || SH == 0 || SW * SH > MAX_PIXELS || DGifSlurp(g) != GIF_OK || g->ImageCount < 1) {
    *why = "bad GIF picture";
    DGifCloseFile(g, &err);
    return false;
  }
  const SavedImage& im = g->SavedImages[0];
  // The frame's own colour table wins over the file's shared one. With neither, cm is null and the
  // loop leaves the canvas white.
  const ColorMapObject* cm = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
  int transparent = -1;
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB(g, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  out->w = static_cast<int>(SW);
  out->h = static_cast<int>(SH);
  out->px.assign(SW * SH, 0xFFFFFF);
  int L = im.ImageDesc.Left, T = im.ImageDesc.Top, IW = im.ImageDesc.Width, IH = im.ImageDesc.Height;
  for (int y = 0; y < IH; ++y)
    for (int x = 0; x < IW; ++x) {
      int X = L + x, Y = T + y;
      // The frame may lie partly outside the canvas; such pixels are skipped. Transparent pixels
      // and indexes beyond the colour table are skipped too, and keep the white laid down above.
      if (X < 0 || Y < 0 || X >= out->w || Y >= out->h) continue;
      int k = im.RasterBits[static_cast<size_t>(y) * IW + x];
      if (k == transparent || !cm || k >= cm->ColorCount) continue;
      const GifColorType& c = cm->Colors[k];
      out->px[static_cast<size_t>(Y) * out->w + X] = static_cast<uint32_t>(c.Red) << 16 | c.Green << 8 | c.Blue;
    }
  DGifCloseFile(g, &err);
  return true;
}

bool decode_any(const uint8_t* b, size_t n, Pixels* out, Indexed* ix, std::string* why) {
  // Cleared first so that bits stays 0 for every kind but BMP, the one reader that is handed ix. A
  // caller may pass null when it has no use for an indexed picture.
  if (ix) ix->bits = 0;
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(b, n, out, why);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return decode_jpeg(b, n, out, why);
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return decode_gif(b, n, out, why);
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return decode_bmp(b, n, out, ix, why);
  *why = "not a picture of a known kind";
  return false;
}

bool encode_png(const Pixels& p, std::vector<uint8_t>* out) {
  if (p.w <= 0 || p.h <= 0) return false;
  // The surface borrows the pixels of p without copying, so p must outlive it. The const is cast
  // away for Cairo's signature; the surface is only read from here.
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(p.px.data())), CAIRO_FORMAT_RGB24, p.w, p.h, p.w * 4);
  out->clear();
  cairo_status_t st = cairo_surface_write_to_png_stream(s, write_bytes, out);
  cairo_surface_destroy(s);
  return st == CAIRO_STATUS_SUCCESS;
}

bool encode_gif(const Pixels& p, std::vector<uint8_t>* out) {
  if (p.w <= 0 || p.h <= 0 || p.w > 65535 || p.h > 65535) return false;
  // The colours as they are when there are at most 256; else a cube of
  // 6 × 7 × 6 levels.
  std::map<uint32_t, int> index;
  // Stops once a 257th colour is in the map, which is enough to know that the table cannot be
  // exact.
  for (uint32_t v : p.px) {
    if (index.size() > 256) break;
    index.emplace(v, 0);
  }
  bool exact = index.size() <= 256;
  // Filled up with black below to a power of two, as giflib's colour maps require: 5 colours
  // become 8, and the cube's 252 become 256.
  std::vector<GifColorType> colours;
  if (exact) {
    // k refers into the map, so each colour now carries its table position for the lookup in the
    // row loop.
    for (auto& [c, k] : index) {
      k = static_cast<int>(colours.size());
      colours.push_back({static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)});
    }
  } else {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b)
          colours.push_back({static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 255 / 6), static_cast<GifByteType>(b * 51)});
  }
  while (colours.size() < 2 || (colours.size() & (colours.size() - 1))) colours.push_back({0, 0, 0});
  int err = 0;
  out->clear();
  GifFileType* g = EGifOpen(out, gif_write, &err);
  if (!g) return false;
  ColorMapObject* cm = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  bool ok = cm && EGifPutScreenDesc(g, p.w, p.h, 8, 0, cm) == GIF_OK &&
            EGifPutImageDesc(g, 0, 0, p.w, p.h, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(p.w));
  for (int y = 0; ok && y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      uint32_t v = p.px[static_cast<size_t>(y) * p.w + x];
      if (exact) {
        line[x] = static_cast<GifPixelType>(index[v]);
      } else {
        // Rounds each channel to its nearest level. For 128, red and blue give (128 + 25) / 51 =
        // 3, shown as 153, and green gives (768 + 127) / 255 = 3, shown as 127. The index (3 × 7 +
        // 3) × 6 + 3 = 147 follows the order in which the cube was filled.
        int r = (((v >> 16) & 255) + 25) / 51, gg = (((v >> 8) & 255) * 6 + 127) / 255, b = ((v & 255) + 25) / 51;
        line[x] = static_cast<GifPixelType>((r * 7 + gg) * 6 + b);
      }
    }
    ok = EGifPutLine(g, line.data(), p.w) == GIF_OK;
  }
  if (cm) GifFreeMapObject(cm);
  // Closing writes the end of the file and frees g, so it runs after a failed row too, and its own
  // failure counts. On false, out may hold part of a file.
  if (EGifCloseFile(g, &err) != GIF_OK) ok = false;
  return ok;
}

}  // namespace tv::gui::image
