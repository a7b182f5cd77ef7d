/*
 * Converts text between UTF-8, UTF-16 and UTF-32, one character at a time or in whole runs. A
 * single six-row table drives the UTF-8 encoder and the general decoder. The run converters handle
 * ASCII in blocks and the short sequences inline, and pass what is left to the single-character
 * routines, so the table settles the unusual forms. Run lengths and positions are local to each
 * call; only the unit held in the caller's Utf16Reader carries over to the next one.
 */
#include "base/utf.h"

#include <cstring>

#include "base/error.h"
#include "kernels/utf8.h"

namespace tv {

namespace {

// Row k describes sequences of k+1 bytes. When decoding, largest is also the mask that strips the
// lead bits, so it must stay of the form 2^n−1; smallest is the bound that refuses overlong forms.
struct Utf8Row {
  uint8_t mask, lead, shift;
  uint32_t largest, smallest;
};
constexpr Utf8Row kUtf8[6] = {
    {0x80, 0x00, 0, 0x7F, 0x0},           {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},      {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000}, {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

[[noreturn]] void fail_utf(int line) { TV_SIGNAL(EN_DOMAIN, 0, "utf", line); }

// The lead bits stay in v while continuation bytes are shifted in, and are masked off once the row
// matching b0 is reached. For E2 82 AC, v goes 0xE2, 0x3882, 0xE20AC; row 2 then masks it to
// 0x20AC and returns 3.
template <typename Next>
int decode_with(uint32_t* cp, uint32_t b0, Next next) {
  uint32_t v = b0;
  for (int k = 0; k < 6; ++k) {
    const Utf8Row& r = kUtf8[k];
    if ((b0 & r.mask) == r.lead) {
      v &= r.largest;
      if (v < r.smallest) return -1;
      *cp = v;
      return k + 1;
    }
    int c = next();
    if (c < 0 || ((c ^ 0x80) & 0xC0)) return -1;
    v = v << 6 | static_cast<uint32_t>(c ^ 0x80);
  }
  // Reached when b0 matches no row (0x80 to 0xBF, 0xFE, 0xFF) though six continuation bytes
  // followed; these have been taken from next by then.
  return -1;
}

}  // namespace

int utf8_decode_char(uint32_t* cp, const uint8_t* s, size_t avail) {
  if (!avail) return -1;
  if (s[0] < 0x80) {
    *cp = s[0];
    return 1;
  }
  size_t i = 1;
  return decode_with(cp, s[0], [&]() -> int { return i < avail ? s[i++] : -1; });
}

int utf8_read_char(uint32_t* cp, int (*get)(void*), void* ctx) {
  int b0 = get(ctx);
  if (b0 < 0 || b0 >= 256) return -1;
  return decode_with(cp, static_cast<uint32_t>(b0), [&]() -> int {
    int c = get(ctx);
    return c < 0 || c >= 256 ? -1 : c;
  });
}

int utf8_encode_char(uint32_t c, uint8_t* out) {
  // This test also keeps the row search inside the table, whose last row ends at 0x7FFFFFFF.
  if (c > 0x7FFFFFFF) return -1;
  int k = 0;
  while (kUtf8[k].largest < c) ++k;
  out[0] = static_cast<uint8_t>(kUtf8[k].lead | c >> kUtf8[k].shift);
  for (int i = 1; i <= k; ++i) out[i] = static_cast<uint8_t>(0x80 | ((c >> (6 * (k - i))) & 0x3F));
  return k + 1;
}

int utf16_encode_char(uint32_t c, uint16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<uint16_t>(c);
    return 1;
  }
  // Twenty bits remain, ten for each half: 0x1F600 gives v = 0xF600 and the units D83D DE00. The
  // mask makes 0x110000 come out as D800 DC00, the same as 0x10000.
  uint32_t v = (c - 0x10000) & 0xFFFFF;
  out[0] = static_cast<uint16_t>(0xD800 | v >> 10);
  out[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
  return 2;
}

int utf16_decode_char(uint32_t* cp, const uint16_t* s, size_t avail) {
  uint32_t u = s[0];
  if (u >= 0xD800 && u <= 0xDBFF && avail > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    *cp = ((u - 0xD800) << 10 | (s[1] - 0xDC00u)) + 0x10000;
    return 2;
  }
  *cp = u;
  return 1;
}

int utf16_read_char(uint32_t* cp, Utf16Reader& r) {
  int u = r.held >= 0 ? r.held : r.get(r.ctx);
  r.held = -1;
  if (u < 0) return -1;
  if (u >= 0xD800 && u <= 0xDBFF) {
    int lo = r.get(r.ctx);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      *cp = ((static_cast<uint32_t>(u) - 0xD800) << 10 | (static_cast<uint32_t>(lo) - 0xDC00)) + 0x10000;
      return 1;
    }
    // If lo is negative, nothing counts as held, and the next call asks get again, which must then
    // report the end once more.
    r.held = lo;  // no partner: read for itself next time
  }
  *cp = static_cast<uint32_t>(u);
  return 1;
}

namespace {

template <typename T>
int64_t encode_run(const T* s, size_t n, uint8_t* dst, size_t cap) {
  size_t o = 0;
  int streak = 0;  // ASCII characters in a row just before
  for (size_t i = 0; i < n;) {
    // Within a run of ASCII, eight characters at a time while room remains.
    if (streak >= 8) {
      if constexpr (sizeof(T) == 1) {
        // Bytes: 32 at a time, tested as words.
        while (i + 32 <= n && (!dst || o + 32 <= cap)) {
          uint64_t w[4];
          std::memcpy(w, s + i, 32);
          if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
          if (dst) std::memcpy(dst + o, w, 32);
          o += 32;
          i += 32;
        }
      }
      while (i + 8 <= n && (!dst || o + 8 <= cap)) {
        uint32_t any = 0;
        for (int k = 0; k < 8; ++k) any |= static_cast<uint32_t>(s[i + k]);
        if (any >= 0x80) break;
        if (dst)
          for (int k = 0; k < 8; ++k) dst[o + k] = static_cast<uint8_t>(s[i + k]);
        o += 8;
        i += 8;
      }
      // Eight more ASCII characters are needed before the block loops are tried again, so mixed
      // text does not pay for a failed block test at each character.
      streak = 0;
      if (i == n) break;
    }
    uint32_t c = s[i++];
    // Three bytes are stored whatever the length, hence the room asked for; nearer the end of dst
    // the exact path below decides. Up to two bytes after the returned count may be overwritten.
    if (c < 0x10000 && dst && o + 4 <= cap) {
      // One to three bytes written without a branch on the length; the
      // bytes past it are scratch that the next character overwrites.
      static constexpr uint8_t kLead[3] = {0x00, 0xC0, 0xE0}, kShift0[3] = {0, 6, 12}, kShift1[3] = {0, 0, 6};
      // j is the number of continuation bytes. For 0xE9 it is 1: the bytes are C3 and A9, and o
      // moves on by 2, leaving the third as scratch.
      uint32_t j = (c >= 0x80) + (c >= 0x800);
      dst[o] = static_cast<uint8_t>(kLead[j] | c >> kShift0[j]);
      dst[o + 1] = static_cast<uint8_t>(0x80 | ((c >> kShift1[j]) & 0x3F));
      dst[o + 2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      o += j + 1;
      streak = static_cast<int>(j == 0) * (streak + 1);
      continue;
    }
    uint8_t b[6];
    int k = utf8_encode_char(c, b);
    if (k < 0) return -1;
    if (dst) {
      if (o + static_cast<size_t>(k) > cap) return -1;
      for (int j = 0; j < k; ++j) dst[o + j] = b[j];
    }
    o += static_cast<size_t>(k);
    streak = k == 1 ? streak + 1 : 0;
    if (!dst && o > 0x10000000) return -1;
  }
  // Repeated after the loop because the block steps add to o without passing the check above.
  if (!dst && o > 0x10000000) return -1;
  return static_cast<int64_t>(o);
}

template <typename T>
int64_t decode_run(const uint8_t* s, size_t n, T* dst, size_t cap) {
  size_t o = 0;
  int streak = 0;  // ASCII bytes in a row just before
  // The block kernel, where there is one, takes what it can; the character
  // loop below takes at least the window it declined before it tries again.
  const Utf8DecodeBlocks blocks = dst && n >= 64 ? utf8_decode_kernel(sizeof(T)) : nullptr;
  size_t retry = 0;
  for (size_t i = 0; i < n;) {
    if (blocks && i >= retry && n - i >= 64 && cap - o >= 64) {
      size_t w;
      i += blocks(s + i, n - i, dst + o, cap - o, &w);
      o += w;
      retry = i + 64;
      streak = 0;
      if (i == n) break;
    }
    // Within a run of ASCII, 32 and then 8 bytes at a time.
    if (streak >= 8) {
      streak = 0;
      while (i + 32 <= n) {
        uint64_t w[4];
        std::memcpy(w, s + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
        // These 32 bytes are 32 characters, so too little room here already means failure; the
        // slower path could not succeed either.
        if (o + 32 > cap) return -1;
        if constexpr (sizeof(T) == 1) {
          if (dst) std::memcpy(dst + o, w, 32);
        } else {
          if (dst)
            for (int k = 0; k < 32; ++k) dst[o + k] = static_cast<T>(s[i + k]);
        }
        o += 32;
        i += 32;
      }
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & 0x8080808080808080ull) break;
        if (o + 8 > cap) return -1;
        if (dst)
          for (int k = 0; k < 8; ++k) dst[o + k] = static_cast<T>(s[i + k]);
        o += 8;
        i += 8;
      }
      if (i == n) break;
    }
    if (o >= cap) return -1;
    uint32_t b0 = s[i];
    uint32_t c;
    size_t k;
    if (b0 < 0x80) {
      c = b0;
      k = 1;
    } else if (b0 - 0xC2 < 0x1E && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      // The unsigned subtraction admits only C2 to DF. C0 and C1 could only start overlong forms,
      // so they fall through to the general decoder, which refuses them.
      c = (b0 & 0x1F) << 6 | (s[i + 1] & 0x3F);
      k = 2;
    } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
               (b0 != 0xE0 || s[i + 1] >= 0xA0)) {
      // After E0 a second byte below A0 would give a value under 0x800, an overlong form, so the
      // condition leaves it to the decoder below.
      c = (b0 & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3F);
      k = 3;
    } else {
      // Longer sequences, cut-off ones and invalid bytes end up here.
      int m = utf8_decode_char(&c, s + i, n - i);
      if (m < 0) return -1;
      k = static_cast<size_t>(m);
    }
    streak = static_cast<int>(k == 1) * (streak + 1);
    if (dst) dst[o] = static_cast<T>(c);
    ++o;
    i += k;
  }
  return static_cast<int64_t>(o);
}

}  // namespace

int64_t utf8_from_chars(const void* src, int size, size_t n, uint8_t* dst, size_t cap) {
  switch (size) {
    case 1: return encode_run(static_cast<const uint8_t*>(src), n, dst, cap);
    case 2: return encode_run(static_cast<const uint16_t*>(src), n, dst, cap);
    case 4: return encode_run(static_cast<const uint32_t*>(src), n, dst, cap);
    default: return -1;
  }
}

int64_t utf8_to_chars(const uint8_t* src, size_t n, void* dst, int size, size_t cap) {
  switch (size) {
    case 1: return decode_run(src, n, static_cast<uint8_t*>(dst), cap);
    case 2: return decode_run(src, n, static_cast<uint16_t*>(dst), cap);
    case 4: return decode_run(src, n, static_cast<uint32_t*>(dst), cap);
    default: return -1;
  }
}

size_t utf8_count_chars(const uint8_t* s) {
  size_t count = 0;
  for (;;) {
    if (!*s) return count;
    // The window stops before the NUL, so a sequence cut short by it is invalid and counts one
    // byte at a time: 41 C3 00 gives 2.
    size_t avail = 1;
    while (avail < 6 && s[avail]) ++avail;
    uint32_t c;
    int k = utf8_decode_char(&c, s, avail);
    s += k < 0 ? 1 : k;
    ++count;
  }
}

size_t chars_to_utf16(uint16_t* dst, size_t cap, const void* src, size_t n, int code, bool pairs) {
  size_t m = n < cap ? n : cap;
  switch (code) {
    case 0:
    case 8:
      if (m) std::memcpy(dst, src, 2 * m);
      return m;
    case 7: {
      auto* s = static_cast<const uint8_t*>(src);
      for (size_t i = 0; i < m; ++i) dst[i] = s[i];
      return m;
    }
    case 9: {
      auto* s = static_cast<const uint32_t*>(src);
      size_t o = 0;
      for (size_t i = 0; i < n && o < cap; ++i) {
        if (s[i] >= 0x10000) {
          if (!pairs) fail_utf(1);
          // Stops instead of skipping, so that no later, shorter character is written after a
          // missing one.
          if (o + 2 > cap) break;
        }
        o += static_cast<size_t>(utf16_encode_char(s[i], dst + o));
      }
      return o;
    }
    default: fail_utf(2);
  }
}

size_t utf16_to_char32(uint32_t* dst, size_t cap, const uint16_t* src) {
  size_t n = 0;
  size_t i = 0;
  while (n < cap && src[i]) {
    // The NUL ends the text, so a high surrogate before it pairs with nothing.
    i += static_cast<size_t>(utf16_decode_char(dst + n, src + i, src[i + 1] ? 2 : 1));
    ++n;
  }
  // When cap is reached there is no terminator, so the caller must go by the returned count.
  if (n < cap) dst[n] = 0;
  return n;
}

size_t utf16_bound(int code, size_t n) {
  switch (code) {
    case 0: case 7: case 8: return n;
    case 9: return 2 * n;
    default: return 0;
  }
}

}  // namespace tv
