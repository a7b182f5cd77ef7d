// Little-endian fields of the image file formats, read and written, and the
// refusal that records why a file was not taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::image::bytes {

inline uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
inline bool refuse(std::string* why, const char* s) {
  *why = s;
  return false;
}

}  // namespace tv::gui::image::bytes
