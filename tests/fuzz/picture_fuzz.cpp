// Random bytes through one reader of the drawing module's image files
// (PICTURE_KIND: 1 BMP, 2 PNG, 3 GIF, 4 JPEG, 5 ICO and CUR, 6 WMF read and played
// back, its shapes written as WMF and read again): each ends in a refusal or a
// picture of the size it says, which is then written as BMP, PNG and GIF
// and read back. A crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/image/codecs.h"

using namespace tv::gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  image::Pixels px;
  draw::Indexed ix;
  std::string why;
  bool ok = false;
  switch (PICTURE_KIND) {
    case 1: ok = image::decode_bmp(data, n, &px, &ix, &why); break;
    case 2: ok = image::decode_png(data, n, &px, &why); break;
    case 3: ok = image::decode_gif(data, n, &px, &why); break;
    case 4: ok = image::decode_jpeg(data, n, &px, &why); break;
    case 6: {
      draw::Metafile m;
      if (image::decode_wmf(data, n, &m, &why)) {
        std::vector<uint8_t> out;
        draw::Metafile back;
        if (!image::encode_wmf(m.shapes, &out) || !image::decode_wmf(out.data(), out.size(), &back, &why)) std::abort();
      }
      return 0;
    }
    default: {
      draw::Icon ic;
      ok = image::decode_ico(data, n, &ic, &why);
      if (ok) {
        if (ic.mask.size() != ic.px.px.size()) std::abort();
        std::vector<uint8_t> out;
        draw::Icon back;
        if (!image::encode_ico(ic, &out) || !image::decode_ico(out.data(), out.size(), &back, &why) ||
            back.px.px != ic.px.px || back.mask != ic.mask)
          std::abort();
        px = std::move(ic.px);
      }
      break;
    }
  }
  if (!ok) return 0;
  if (px.w <= 0 || px.h <= 0 || px.px.size() != static_cast<size_t>(px.w) * px.h) std::abort();
  if (static_cast<size_t>(px.w) * px.h > 1u << 16) return 0;
  std::vector<uint8_t> out;
  image::Pixels back;
  if (!image::encode_bmp(&px, nullptr, &out) || !image::decode_bmp(out.data(), out.size(), &back, nullptr, &why) ||
      back.px != px.px)
    std::abort();
  if (!image::encode_png(px, &out) || !image::decode_png(out.data(), out.size(), &back, &why) || back.px != px.px)
    std::abort();
  if (!image::encode_gif(px, &out) || !image::decode_gif(out.data(), out.size(), &back, &why)) std::abort();
  return 0;
}
