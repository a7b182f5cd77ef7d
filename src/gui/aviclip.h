// AVI clips of the Animation object: the first video stream of a RIFF AVI
// file, its frames stored uncompressed (8 bits a pixel with a palette, 16
// as 5-5-5, 24 or 32, rows from the bottom or, with a negative height,
// from the top) or as Motion JPEG (each frame a JPEG picture). No
// workspace, no toolkit: read from the file's bytes, each field checked
// against their length.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv::gui::avi {

constexpr size_t kMaxFrames = 100000;
constexpr int kMaxSide = 8192;

enum class Codec { raw, mjpeg };
struct Clip {
  int w = 0, h = 0, bits = 0;
  bool top_down = false;
  Codec codec = Codec::raw;
  int frame_ms = 100;            // each frame's time on screen
  bool sound = false;            // the file has an audio stream
  std::vector<uint32_t> palette;  // 8 bits a pixel: 0xRRGGBB
  std::vector<std::pair<size_t, size_t>> frames;  // each frame's bytes (offset, length)
};

enum class Read { ok, not_avi, unsupported };
// not_avi: no RIFF AVI file; unsupported: no video stream, or one of
// another kind, or no frame. A clip with sound reads (sound set): the
// Animation object refuses it.
Read read(const std::string& bytes, Clip* out);
// An uncompressed frame as colours 0xRRGGBB, top row first; false when
// its bytes are too few.
bool raw_frame(const std::string& bytes, const Clip& c, size_t i, std::vector<uint32_t>* px);

}  // namespace tv::gui::avi
