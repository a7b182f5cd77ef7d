// Conversion of images and streams from a machine of the other byte order.
#include "text/archconv.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_set>

#include "engine/dfn.h"
#include "text/serial.h"
#include "ws/symtab.h"
#include "ws/types.h"
#include "ws/ws.h"

namespace tv {

namespace {

// A field of `width` bits at bit `from` of the reversed word goes to bit
// `to` of this machine's word. Bits no field names become 0.
struct Move {
  uint8_t from, to, width;
};
using Moves = std::initializer_list<Move>;

uint32_t apply(uint32_t x, Moves moves) {
  uint32_t out = 0;
  for (const Move& m : moves) {
    uint32_t mask = m.width == 32 ? ~0u : (1u << m.width) - 1;
    out |= ((x >> m.from) & mask) << m.to;
  }
  return out;
}

constexpr Moves kSymbol = {{28, 0, 4}, {22, 4, 6}, {21, 10, 1}, {20, 11, 1}, {16, 12, 4}, {8, 16, 8}, {7, 24, 1},
                           {5, 25, 2}, {4, 27, 1}, {3, 28, 1},  {2, 29, 1},  {1, 30, 1},  {0, 31, 1}};
constexpr Moves kList = {{28, 0, 4}, {16, 4, 12}, {4, 16, 12}, {0, 28, 4}};
constexpr Moves kDeffnOld = {{28, 0, 4},  {16, 4, 11}, {27, 20, 1}, {15, 21, 1}, {13, 22, 1},
                             {14, 23, 1}, {11, 24, 1}, {12, 25, 1}, {10, 26, 1}};
constexpr Moves kDeffn = {{28, 0, 4}, {12, 4, 16}, {11, 20, 1}, {10, 21, 1}, {8, 22, 2},
                          {6, 24, 2}, {5, 26, 1},  {4, 27, 1},  {0, 28, 4}};
constexpr Moves kRecord = {{28, 0, 4}, {20, 4, 8}, {16, 12, 4}, {15, 16, 1}, {0, 28, 4}};
constexpr Moves kExtfn = {{28, 0, 4}, {12, 4, 16}, {8, 20, 4}, {4, 24, 4}, {0, 28, 4}};
constexpr Moves kArray = {{28, 0, 4}, {24, 4, 4}, {20, 8, 4}, {19, 12, 1}, {18, 13, 1}, {17, 14, 1}, {16, 15, 1}};
constexpr Moves kHandle = {{28, 0, 4}, {24, 4, 4}};
constexpr Moves kFunction = {{28, 0, 4}, {24, 7, 1}, {4, 24, 4}, {0, 28, 4}};
constexpr Moves kSpecial = {{28, 0, 4}, {16, 4, 12}};
constexpr Moves kTokens = {{28, 0, 4}, {16, 4, 12}, {15, 16, 1}, {8, 17, 7}};
// A token block's line word: line end, name and flag fields.
constexpr Moves kLineWord = {{31, 0, 1}, {30, 1, 1}, {29, 2, 1}, {28, 3, 1}, {24, 4, 4}, {16, 8, 8}, {0, 16, 16}};
// A dfn record's flag word (role byte, then the flag bits).
constexpr Moves kDfnFlags = {{24, 0, 8},  {16, 8, 8},  {1, 30, 1},  {2, 29, 1},  {3, 28, 1},  {6, 25, 1}, {7, 24, 1},
                             {8, 23, 1},  {9, 22, 1},  {10, 21, 1}, {11, 20, 1}, {12, 18, 2}, {14, 16, 2}};

uint32_t bit_reverse(uint32_t x) {
  x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
  x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
  x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
  return __builtin_bswap32(x);
}

void swap_words(uint32_t* w, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) w[i] = __builtin_bswap32(w[i]);
}

template <class T>
void swap_units(uint8_t* d, uint64_t n) {
  for (uint64_t i = 0; i + sizeof(T) <= n; i += sizeof(T)) {
    T v;
    std::memcpy(&v, d + i, sizeof(T));
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    else v = __builtin_bswap64(v);
    std::memcpy(d + i, &v, sizeof(T));
  }
}

// Special pockets whose fields this machine knows; subtypes 2 and 3 cache
// a value that is fetched again, so their cached words are cleared.
bool special_known(uint32_t st) {
  switch (st) {
    case 0: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 22: case 23: case 24: case 25: case 26:
      return true;
    default:
      return false;
  }
}

// One used block of len words, size word already converted.
bool swap_used(uint32_t* b, uint32_t len) {
  b[1] = __builtin_bswap32(b[1]);
  uint32_t r = __builtin_bswap32(b[2]);
  uint32_t stored_low = r & 0xF;
  if (!foreign_type_word(r, &b[2])) return false;
  uint32_t t = b[2];
  switch (tw_kind(t)) {
    case KIND_SIMPLE:
    case KIND_NESTED: {
      uint32_t rank = tw_rank(t);
      if (3 + rank > len) return false;
      swap_words(b, 3, 3 + rank);
      if (tw_kind(t) == KIND_NESTED) swap_words(b, 3 + rank, len);
      else swap_element_data(reinterpret_cast<uint8_t*>(b + 3 + rank), 4ull * (len - 3 - rank), tw_etype(t));
      return true;
    }
    case KIND_SYMBOL: {
      uint32_t first = t & SYM_SECOND ? 7 : 6;
      if (first > len) return false;
      swap_words(b, 3, first);
      // The name: 2-byte characters each reversed, bytes as they are.
      if (t & SYM_UTF16) swap_units<uint16_t>(reinterpret_cast<uint8_t*>(b + first), 4ull * (len - first));
      return true;
    }
    case KIND_DEFFN:
      // An older 10-word layout wrote low nibble 1 for what is 2 here.
      if (stored_low == 1 && len == 10) b[2] = (t & 0x0FFFFFFFu) | 2u << 28;
      swap_words(b, 3, len);
      return true;
    case KIND_RECORD: {
      swap_words(b, 3, len);
      uint32_t cls = tw_record_class(t);
      if (cls == 2 && len > 8) b[8] = bit_reverse(b[8]);
      if (cls == 3 && len > 10) b[10] = bit_reverse(b[10]);
      if ((t & 0xFFFF) == DFN_TYPE_WORD) {
        if (len < 5) return false;
        uint64_t c = b[4];
        if (c + 11 >= len) return false;
        if (b[c + 7]) b[c + 7] = bit_reverse(b[c + 7]);
        b[c + 11] = apply(b[c + 11], kDfnFlags);
      }
      return true;
    }
    case KIND_SPECIAL: {
      uint32_t st = tw_special_subtype(t);
      if (!special_known(st)) return false;
      uint32_t keep = st == 2 ? 7 : st == 3 ? 4 : len;
      keep = std::min(keep, len);
      swap_words(b, 3, keep);
      std::fill(b + keep, b + len, 0u);
      return true;
    }
    case KIND_TOKENS: {
      uint32_t n = (t >> 4) & 0xFFF;
      if (3ull + n > len) return false;
      for (uint32_t i = 0; i < n; ++i) b[3 + i] = apply(__builtin_bswap32(b[3 + i]), kLineWord);
      return true;  // the token bytes are byte data
    }
    case KIND_LIST:
    case KIND_EXTFN:
    case KIND_HANDLE:
    case KIND_FUNCTION:
      swap_words(b, 3, len);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool foreign_type_word(uint32_t r, uint32_t* out) {
  uint32_t kind = r >> 28;
  uint32_t low = r & 0xF;
  switch (kind) {
    case KIND_SYMBOL: *out = apply(r, kSymbol); return true;
    case KIND_LIST: *out = apply(r, kList); return true;
    case KIND_DEFFN:
      if (low == 0) {
        *out = apply(r, kDeffnOld) | 1u << 28;
        return true;
      }
      if (low > 3) return false;
      *out = apply(r, kDeffn);
      return true;
    case KIND_RECORD: *out = apply(r, kRecord); return true;
    case KIND_EXTFN:
      if (low != 1) return false;
      *out = apply(r, kExtfn);
      return true;
    case KIND_NESTED:
    case KIND_SIMPLE: *out = apply(r, kArray); return true;
    case KIND_HANDLE: *out = apply(r, kHandle); return true;
    case KIND_FUNCTION: *out = apply(r, kFunction); return true;
    case KIND_SPECIAL: *out = apply(r, kSpecial); return true;
    case KIND_TOKENS: *out = apply(r, kTokens); return true;
    default: return false;  // no image or stream holds the other kinds
  }
}

void swap_element_data(uint8_t* d, uint64_t n, uint32_t et) {
  switch (et) {
    case ET_INT16: case ET_WCHAR16: swap_units<uint16_t>(d, n); break;
    case ET_INT32: case ET_WCHAR32: case ET_NESTED: swap_units<uint32_t>(d, n); break;
    case ET_FLOAT64: case ET_INT64: case ET_CMPX: swap_units<uint64_t>(d, n); break;
    case ET_DECF_DPD:
      for (uint64_t i = 0; i + 16 <= n; i += 16) std::reverse(d + i, d + i + 16);
      break;
    default: break;  // bytes and bits are the same on both machines
  }
}

void swap_image_sysblock(uint32_t* sys, uint32_t n) {
  swap_words(sys, 0, n);
  // The packed parser flags are a bit field of their own.
  if (n > SW_PLAIN45) sys[SW_PLAIN45] = bit_reverse(sys[SW_PLAIN45]);
}

bool swap_image_arena(const uint32_t* sys, uint32_t* a, uint32_t words, uint32_t base, const MovedBlocks* moved) {
  for (uint32_t w = 0; w < words;) {
    a[w] = __builtin_bswap32(a[w]);
    int32_t sw = static_cast<int32_t>(a[w]);
    if (sw == 0 || sw == INT32_MIN) return false;
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    if (len > words - w) return false;
    // Free blocks hold nothing.
    if (sw < 0 && (len < 3 || !swap_used(a + w, len))) return false;
    w += len;
  }
  // Token lines held as character vectors carry a header of words in
  // front of their token bytes: the bodies of dfns and lines of the SI.
  std::unordered_set<uint32_t> done;
  auto line = [&](uint32_t ref) {
    if (moved) {
      auto it = std::lower_bound(moved->begin(), moved->end(), std::make_pair(ref, 0u));
      if (it != moved->end() && it->first == ref) ref = it->second;
    }
    if (ref < base || (ref - base) % 4 || (ref - base) / 4 >= words) return;
    uint32_t w = (ref - base) / 4;
    uint32_t* b = a + w;
    if (static_cast<int32_t>(b[0]) >= 0) return;
    uint32_t len = static_cast<uint32_t>(-static_cast<int32_t>(b[0]));
    // (A classic image keeps them as 1-byte character vectors.)
    uint32_t t = b[2] & 0xFFF;
    if ((t != array_type_word(ET_WCHAR8, 1) && t != array_type_word(ET_CHAR8, 1)) || len < 4 + 4 || b[3] < 16 ||
        !done.insert(w).second)
      return;
    swap_words(b, 4, 7);
  };
  for (uint32_t w = 0; w < words;) {
    uint32_t* b = a + w;
    int32_t sw = static_cast<int32_t>(b[0]);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    if (sw < 0) {
      uint32_t t = b[2];
      if ((t & 0xFFFF) == DFN_TYPE_WORD && len > DFR_CALLER_LINE) {
        line(b[DFR_BODY]);
        line(b[DFR_CALLER_LINE]);
      } else if (tw_kind(t) == KIND_RECORD && tw_record_class(t) == SI_FUNCTION && len > 7) {
        line(b[7]);
      }
    }
    w += len;
  }
  line(sys[3]);  // the first slot's line
  return true;
}

void narrow_image_sysblock(const uint8_t* in, uint32_t* out, uint32_t n, bool other_order) {
  // A number's low half lies in the slot's last four bytes on a machine of
  // the other byte order; a 32-bit field (the type word, the parser flags)
  // always in its first four.
  for (uint32_t i = 0; i < n; ++i) {
    bool field = i == 2 || i == SW_PLAIN45;
    std::memcpy(&out[i], in + 8ull * i + (other_order && !field ? 4 : 0), 4);
  }
}

bool narrow_image_arena(uint8_t* a, uint64_t slots, uint32_t base, MovedBlocks* moved, bool other_order) {
  static thread_local std::vector<uint64_t> blk;
  moved->clear();
  const bool big = other_order;
  // Words written out stay in the image's byte order: the byte-order
  // conversion follows.
  auto out_word = [big](uint32_t v) { return big ? __builtin_bswap32(v) : v; };
  for (uint64_t s = 0; s < slots;) {
    int64_t v;
    std::memcpy(&v, a + 8 * s, 8);
    if (big) v = static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v)));
    if (v == 0 || v < -INT32_MAX / 2 || v > INT32_MAX / 2) return false;
    uint64_t n = static_cast<uint64_t>(v < 0 ? -v : v);
    if (n > slots - s) return false;
    auto* out = reinterpret_cast<uint32_t*>(a + 8 * s);
    if (v > 0) {  // free: nothing in it
      std::memset(out, 0, 8 * n);
      out[0] = out_word(static_cast<uint32_t>(2 * n));
      s += n;
      continue;
    }
    if (n < 3) return false;
    blk.assign(reinterpret_cast<const uint64_t*>(a + 8 * s), reinterpret_cast<const uint64_t*>(a + 8 * (s + n)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(blk.data());
    // A number slot as stored (its low half), and a 32-bit field as stored.
    auto lo = [&](uint64_t i) {
      uint32_t x;
      std::memcpy(&x, bytes + 8 * i + (big ? 4 : 0), 4);
      return x;
    };
    auto half = [&](uint64_t i) {
      uint32_t x;
      std::memcpy(&x, bytes + 8 * i, 4);
      return x;
    };
    // ... and their values on this machine.
    auto num = [&](uint64_t i) { return big ? __builtin_bswap32(lo(i)) : lo(i); };
    uint32_t stored_type = half(2), t = stored_type;
    if (big && !foreign_type_word(__builtin_bswap32(stored_type), &t)) return false;
    std::memset(out, 0, 8 * n);
    uint64_t len = n, shift = 0;
    uint32_t* o = out;
    switch (tw_kind(t)) {
      case KIND_SIMPLE:
      case KIND_NESTED: {
        uint32_t rank = tw_rank(t), shape[15];
        if (3 + rank > n) return false;
        for (uint32_t i = 0; i < rank; ++i) shape[i] = num(3 + i);
        len = array_pocket_words(t, shape);
        if (!len) return false;
        uint64_t data = len - 3 - rank;
        uint32_t align = kElementTypes[tw_etype(t)].align;
        shift = (align - (base / 4 + 2 * s + 3 + rank) % align) % align;
        if (shift + len > 2 * n) return false;
        o = out + shift;
        for (uint32_t i = 0; i < rank; ++i) o[3 + i] = lo(3 + i);
        if (tw_kind(t) == KIND_NESTED) {
          if (3 + rank + data > n) return false;
          for (uint64_t j = 0; j < data; ++j) o[3 + rank + j] = lo(3 + rank + j);
        } else {
          if (4 * data > 8 * (n - 3 - rank)) return false;
          std::memcpy(o + 3 + rank, bytes + 8 * (3 + rank), 4 * data);
        }
        break;
      }
      case KIND_SYMBOL: {
        uint32_t first = t & SYM_SECOND ? 7 : 6;
        if (first > n) return false;
        for (uint32_t i = 3; i < first; ++i) o[i] = lo(i);
        len = first;
        if (n == first) break;
        // The name up to and including its terminator.
        uint32_t unit = t & SYM_UTF16 ? 2 : 1;
        const uint8_t* name = bytes + 8ull * first;
        uint64_t room = 8 * (n - first), k = 0;
        for (;; k += unit) {
          if (k + unit > room) return false;
          if (name[k] == 0 && (unit == 1 || name[k + 1] == 0)) break;
        }
        std::memcpy(o + first, name, k + unit);
        len = first + (k + unit + 3) / 4;
        break;
      }
      case KIND_TOKENS: {
        uint32_t lines = (t >> 4) & 0xFFF;
        if (lines == 0 || 3ull + lines > n) return false;
        // Line words are 32-bit fields.
        for (uint32_t i = 0; i < lines; ++i) o[3 + i] = half(3 + i);
        uint32_t last = big ? apply(__builtin_bswap32(o[2 + lines]), kLineWord) : o[2 + lines];
        uint64_t from = 4 * (3ull + lines), end = (last >> 16) + 1ull;
        if (end < from || 8 * (3ull + lines) + (end - from) > 8 * n) return false;
        std::memcpy(reinterpret_cast<uint8_t*>(o) + from, bytes + 8 * (3ull + lines), end - from);
        len = (end + 3) / 4;
        break;
      }
      case KIND_RECORD: {
        for (uint64_t i = 3; i < n; ++i) o[i] = lo(i);
        // The flag words of SI frames and of dfn records are 32-bit fields.
        uint32_t cls = tw_record_class(t);
        if (cls == 2 && n > 8) o[8] = half(8);
        if (cls == 3 && n > 10) o[10] = half(10);
        if ((t & 0xFFFF) == DFN_TYPE_WORD && n > 4) {
          uint64_t c = num(4);
          if (c + 11 < n) {
            o[c + 7] = half(c + 7);
            o[c + 11] = half(c + 11);
          }
        }
        break;
      }
      case KIND_LIST:
      case KIND_DEFFN:
      case KIND_EXTFN:
      case KIND_HANDLE:
      case KIND_FUNCTION:
      case KIND_SPECIAL:
        for (uint64_t i = 3; i < n; ++i) o[i] = lo(i);
        break;
      default:
        return false;
    }
    o[0] = out_word(static_cast<uint32_t>(-static_cast<int32_t>(len)));
    o[1] = lo(1);
    o[2] = stored_type;
    if (shift) {
      out[0] = out_word(static_cast<uint32_t>(shift));
      uint32_t was = base + static_cast<uint32_t>(8 * s);
      moved->push_back({was, was + static_cast<uint32_t>(4 * shift)});
    }
    if (uint64_t rest = 2 * n - shift - len) o[len] = out_word(static_cast<uint32_t>(rest));
    s += n;
  }
  return true;
}

}  // namespace tv
