/*
 * Parses a processor's announced function list from bytes that may still be arriving: each call
 * starts again at the first byte and returns the bytes used, 0 with *need raised when more must
 * come, or -1 when malformed.
 */
#include "extern/aplist.h"

#include <cstring>

namespace tv {

long ap_list_parse(const uint8_t* p, size_t n, std::vector<ApListEntry>* out, size_t* need) {
  out->clear();
  size_t pos = 0;
  // The word at pos when there is one; otherwise more is needed.
  auto word = [&](int32_t* w) {
    // pos never passes n, so the unsigned difference cannot wrap.
    if (n - pos < 4) {
      *need = pos + 4;
      return false;
    }
    std::memcpy(w, p + pos, 4);
    pos += 4;
    return true;
  };
  int32_t count = 0;
  bool wide = false;
  if (!word(&count)) return 0;
  // One leading -1 is skipped; two make names 16-bit, so -1, -1, 2 announces two wide-named
  // functions.
  if (count == -1) {
    if (!word(&count)) return 0;
    if (count == -1) {
      wide = true;
      if (!word(&count)) return 0;
    }
  }
  if (count < 0 || static_cast<uint32_t>(count) > kApFunctionsMax) return -1;
  out->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = 0, flags = 0, number = 0;
    if (!word(&len)) return 0;
    if (len <= 0 || static_cast<uint32_t>(len) > kApNameMax) return -1;
    const size_t bytes = static_cast<size_t>(len) * (wide ? 2 : 1);
    // The 8 covers flags and number: with count 1 and len 3, pos is 8 and need becomes 19.
    if (n - pos < bytes) {
      *need = pos + bytes + 8;
      return 0;
    }
    ApListEntry e;
    e.name.resize(static_cast<size_t>(len));
    for (size_t k = 0; k < static_cast<size_t>(len); ++k) {
      if (wide) {
        uint16_t u;
        std::memcpy(&u, p + pos + 2 * k, 2);
        e.name[k] = u;
      } else {
        e.name[k] = p[pos + k];
      }
    }
    pos += bytes;
    // On 0 or -1, out keeps the entries completed so far.
    if (!word(&flags) || !word(&number)) return 0;
    if (flags < 0 || flags > 0xFFFF) return -1;
    e.flags = static_cast<uint32_t>(flags);
    e.number = number;
    out->push_back(std::move(e));
  }
  return static_cast<long>(pos);
}

}  // namespace tv
