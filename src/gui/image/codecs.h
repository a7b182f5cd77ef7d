// Image files of the drawing module: BMP read and written here, PNG through
// Cairo's libpng streams, JPEG through libjpeg, GIF through giflib (the first
// frame; written after our reduction to 256 colours). Every reader checks
// each field against the length of the bytes before it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/draw/draw_api.h"

namespace tv::gui::image {

using draw::Indexed;
using draw::Pixels;

using draw::Icon;

// The picture of a file's bytes of any kind above, by its signature.
bool decode_any(const uint8_t* b, size_t n, Pixels* out, Indexed* ix, std::string* why);
bool decode_bmp(const uint8_t* b, size_t n, Pixels* out, Indexed* ix, std::string* why);
bool decode_png(const uint8_t* b, size_t n, Pixels* out, std::string* why);
bool decode_jpeg(const uint8_t* b, size_t n, Pixels* out, std::string* why);
bool decode_gif(const uint8_t* b, size_t n, Pixels* out, std::string* why);
bool encode_bmp(const Pixels* p, const Indexed* ix, std::vector<uint8_t>* out);
bool encode_png(const Pixels& p, std::vector<uint8_t>* out);
bool encode_gif(const Pixels& p, std::vector<uint8_t>* out);
// ICO and CUR files: the first image read; one image written.
bool decode_ico(const uint8_t* b, size_t n, Icon* out, std::string* why);
bool encode_ico(const Icon& ic, std::vector<uint8_t>* out);
// WMF records of shapes and their playback; the placeable header.
using draw::Metafile;
bool encode_wmf(const std::vector<draw::Shape>& shapes, std::vector<uint8_t>* out);
bool decode_wmf(const uint8_t* b, size_t n, Metafile* out, std::string* why);
std::vector<uint8_t> placeable_header(int himetric_w, int himetric_h);

}  // namespace tv::gui::image
