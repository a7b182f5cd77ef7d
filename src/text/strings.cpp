/*
 * Compares, copies, searches and trims character data whose two operands may differ in unit width.
 * Each operation is a template kernel over unit sizes, and a table built from it is indexed by the
 * operands' width codes; the functions over raw text pick an entry and fix its flags. The pocket
 * functions use the same tables, since a character array's type serves directly as its width code.
 * The retyping functions keep a new pocket in a local root until it goes into the caller's slot.
 */
#include "text/strings.h"

#include <cstring>

#include "base/error.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Raised in the middle of a copy, so the units before the one that did not fit are already
// written.
[[noreturn]] void fail_narrow() { TV_SIGNAL(EN_DOMAIN, 0, "char_macros", 1); }

// Folds ASCII letters only, to upper case. Anything below 'a' wraps to a large unsigned value and
// fails the one test.
inline uint32_t fold(uint32_t c) { return c - 'a' < 26u ? c - 32 : c; }
// Compares instead of subtracting, as the difference of two 32-bit units need not fit an int.
inline int sign(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Width code to table index: 0 for code 0, code − 6 otherwise.
inline int idx(int w) { return w ? w - 6 : 0; }

template <int B> struct Unit;
template <> struct Unit<1> { using T = uint8_t; };
template <> struct Unit<2> { using T = uint16_t; };
template <> struct Unit<4> { using T = uint32_t; };
template <int B> using U = typename Unit<B>::T;

// One kernel per pair of widths, as a 5 × 5 table indexed by the codes.
template <template <int, int> class K, typename Fn>
constexpr void fill2(Fn (&t)[25]) {
  // Unit bytes by table index: codes 0 and 7 are one byte, 8 two, 9 four and 10 two. The columns
  // below and Table1 repeat this order and must change with it.
  constexpr int b[5] = {1, 1, 2, 4, 2};
  // The row is a template parameter, not a loop variable, because b[R] has to be a constant to
  // name a kernel.
  auto one = [&]<int R>() {
    t[R * 5 + 0] = K<b[R], 1>::run;
    t[R * 5 + 1] = K<b[R], 1>::run;
    t[R * 5 + 2] = K<b[R], 2>::run;
    t[R * 5 + 3] = K<b[R], 4>::run;
    t[R * 5 + 4] = K<b[R], 2>::run;
  };
  one.template operator()<0>();
  one.template operator()<1>();
  one.template operator()<2>();
  one.template operator()<3>();
  one.template operator()<4>();
}
// The first operand's code picks the row and the second's the column: codes 8 and 9 give entry 2 ×
// 5 + 3 = 13, the kernel for 2-byte against 4-byte units. Nothing checks the codes, so they must
// be 0 or 7 to 10.
template <template <int, int> class K>
struct Table2 {
  using Fn = decltype(&K<1, 1>::run);
  Fn t[25];
  constexpr Table2() : t{} { fill2<K>(t); }
  Fn operator()(int wa, int wb) const { return t[idx(wa) * 5 + idx(wb)]; }
};
template <template <int> class K>
struct Table1 {
  using Fn = decltype(&K<1>::run);
  Fn t[5] = {K<1>::run, K<1>::run, K<2>::run, K<4>::run, K<2>::run};
  Fn operator()(int w) const { return t[idx(w)]; }
};

template <int A, int B> struct CstrCmp {
  static int run(const void* pa, const void* pb, bool ic) {
    auto a = static_cast<const U<A>*>(pa);
    auto b = static_cast<const U<B>*>(pb);
    for (size_t i = 0;; ++i) {
      uint32_t x = a[i], y = b[i];
      // Testing y alone is enough to stop at either end: if only x is 0 the units differ and the
      // next test returns. "abc" against "ab" gives 1 here, at i = 2.
      if (!y) return x ? 1 : 0;
      if (x != y) {
        if (ic) x = fold(x), y = fold(y);
        if (x != y) return x ? sign(x, y) : -1;
      }
    }
  }
};
template <int D, int S> struct CstrNcopy {
  static size_t run(void* pd, const void* ps, size_t n) {
    auto d = static_cast<U<D>*>(pd);
    auto s = static_cast<const U<S>*>(ps);
    size_t i = 0;
    for (; i < n && s[i]; ++i) {
      if constexpr (S > D) {
        // The complement is computed as int; the cast back makes it the unit's maximum, 255 or
        // 65535.
        if (s[i] > static_cast<U<D>>(~U<D>(0))) fail_narrow();
      }
      d[i] = static_cast<U<D>>(s[i]);
    }
    // A source of n units or more leaves the destination without a terminator: "abc" with n = 3
    // writes three units, with n = 5 four. Both return 3.
    if (i < n) d[i] = 0;
    return i;
  }
};
// Appends at the destination's terminator and returns the joined length, 5 for "ab" and "cde". The
// caller provides room for both texts and the terminator.
template <int D, int S> struct CstrCat {
  static size_t run(void* pd, const void* ps) {
    auto d = static_cast<U<D>*>(pd);
    auto s = static_cast<const U<S>*>(ps);
    size_t o = 0;
    while (d[o]) ++o;
    for (size_t i = 0; s[i]; ++i) d[o++] = static_cast<U<D>>(s[i]);
    d[o] = 0;
    return o;
  }
};
template <int H, int K> struct CstrStr {
  static const void* run(const void* ph, const void* pk) {
    auto h = static_cast<const U<H>*>(ph);
    auto k = static_cast<const U<K>*>(pk);
    // Empty text holds nothing, not even an empty key; in other text an empty key is found at the
    // start.
    if (!h[0]) return nullptr;
    for (size_t i = 0; h[i]; ++i) {
      size_t j = 0;
      while (k[j] && h[i + j] == k[j]) ++j;
      if (!k[j]) return h + i;
    }
    return nullptr;
  }
};
template <int A, int B> struct CharsCmp {
  static int run(const void* pa, const void* pb, size_t n, bool ic) {
    auto a = static_cast<const U<A>*>(pa);
    auto b = static_cast<const U<B>*>(pb);
    for (size_t i = 0; i < n; ++i) {
      uint32_t x = a[i], y = b[i];
      if (x != y && ic) x = fold(x), y = fold(y);
      if (x != y) return sign(x, y);
    }
    return 0;
  }
};
template <int D, int S> struct CharsCopy {
  static size_t run(void* pd, const void* ps, size_t n) {
    auto d = static_cast<U<D>*>(pd);
    auto s = static_cast<const U<S>*>(ps);
    if constexpr (D == S) {
      // Equal unit sizes copy as they are, even between different codes such as 0 and 7. The test
      // on n keeps memcpy from being given null pointers for empty text.
      if (n) std::memcpy(d, s, n * D);
    } else {
      for (size_t i = 0; i < n; ++i) {
        if constexpr (S > D) {
          if (s[i] > static_cast<U<D>>(~U<D>(0))) fail_narrow();
        }
        d[i] = static_cast<U<D>>(s[i]);
      }
    }
    return n;
  }
};
// The counted-against-terminated rule.
template <int A, int B> struct CountedCmp {
  static int run(const void* pa, const void* pb, size_t n, bool ic) {
    auto a = static_cast<const U<A>*>(pa);
    auto b = static_cast<const U<B>*>(pb);
    size_t i = 0;
    while (i < n && b[i]) {
      uint32_t x = a[i], y = b[i];
      if (x != y && ic) x = fold(x), y = fold(y);
      if (x != y) return sign(x, y);
      ++i;
    }
    if (i == n) return b[i] ? -1 : 0;
    // The terminated text ended first. A 0 in the counted text here counts as its end too, so A B
    // 0 0 with n = 4 equals "AB".
    return a[i] ? 1 : 0;
  }
};
template <int S> struct CstrLen {
  static size_t run(const void* ps) {
    auto s = static_cast<const U<S>*>(ps);
    size_t n = 0;
    while (s[n]) ++n;
    return n;
  }
};
template <int S> struct CharsChr {
  // dir > 0: first, < 0: last; n = SIZE_MAX: up to the NUL.
  static const void* run(const void* ps, uint32_t c, size_t n, int dir) {
    auto s = static_cast<const U<S>*>(ps);
    if (n == SIZE_MAX) {
      const U<S>* found = nullptr;
      // A search for the last match has to run on to the terminator, while one for the first stops
      // at once.
      for (size_t i = 0; s[i]; ++i)
        if (s[i] == c) {
          found = s + i;
          if (dir > 0) break;
        }
      return found;
    }
    if (dir > 0) {
      for (size_t i = 0; i < n; ++i)
        if (s[i] == c) return s + i;
    } else {
      for (size_t i = n; i-- > 0;)
        if (s[i] == c) return s + i;
    }
    return nullptr;
  }
};
// Narrows the caller's start and length in place and returns the end of what is left: two blanks,
// "ab" and a blank (length 5) become start + 2 and length 2. All-blank text ends with length 0 and
// the start at its end.
template <int S> struct CharsTrim {
  static const void* run(const void** pstart, size_t* len) {
    auto s = static_cast<const U<S>*>(*pstart);
    size_t n = *len, i = 0;
    while (i < n && s[i] == ' ') ++i;
    size_t e = n;
    while (e > i && s[e - 1] == ' ') --e;
    *pstart = s + i;
    *len = e - i;
    return s + e;
  }
};

constexpr Table2<CstrCmp> kCstrCmp;
constexpr Table2<CstrNcopy> kCstrNcopy;
constexpr Table2<CstrCat> kCstrCat;
constexpr Table2<CstrStr> kCstrStr;
constexpr Table2<CharsCmp> kCharsCmp;
constexpr Table2<CharsCopy> kCharsCopy;
constexpr Table2<CountedCmp> kCountedCmp;
constexpr Table1<CstrLen> kCstrLen;
constexpr Table1<CharsChr> kCharsChr;
constexpr Table1<CharsTrim> kCharsTrim;

// The reference test comes first, so that a value that is no pocket is not read as one.
bool simple_chars(uint32_t a) {
  if (!is_pocket_ref(a) || pocket_kind(a) != KIND_SIMPLE) return false;
  uint32_t t = pocket_etype(a);
  return t == ET_CHAR8 || t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_WCHAR32;
}
int wcode(uint32_t a) { return static_cast<int>(pocket_etype(a)); }
const void* pdata(uint32_t a) { return at<char>(pocket_data(a)); }

}  // namespace

size_t cstr_len(const void* s, int ws) { return kCstrLen(ws)(s); }
size_t cstr_len32(const uint32_t* s) { return CstrLen<4>::run(s); }
int cstr_cmp(const void* a, int wa, const void* b, int wb) { return kCstrCmp(wa, wb)(a, b, false); }
int cstr_icmp(const void* a, int wa, const void* b, int wb) { return kCstrCmp(wa, wb)(a, b, true); }
size_t cstr_copy(void* dst, int wd, const void* src, int ws) {
  return kCstrNcopy(wd, ws)(dst, src, SIZE_MAX);
}
size_t cstr_ncopy(void* dst, int wd, const void* src, int ws, size_t n) {
  return kCstrNcopy(wd, ws)(dst, src, n);
}
size_t cstr_cat(void* dst, int wd, const void* src, int ws) { return kCstrCat(wd, ws)(dst, src); }
// Looking for 0 gives null, not the terminator's address as strchr would.
const void* cstr_chr(const void* s, int ws, uint32_t c) {
  return c ? kCharsChr(ws)(s, c, SIZE_MAX, 1) : nullptr;
}
const void* cstr_rchr(const void* s, int ws, uint32_t c) {
  return c ? kCharsChr(ws)(s, c, SIZE_MAX, -1) : nullptr;
}
const void* cstr_str(const void* h, int wh, const void* k, int wk) { return kCstrStr(wh, wk)(h, k); }

int chars_cmp(const void* a, int wa, const void* b, int wb, size_t n) {
  return kCharsCmp(wa, wb)(a, b, n, false);
}
int chars_icmp(const void* a, int wa, const void* b, int wb, size_t n) {
  return kCharsCmp(wa, wb)(a, b, n, true);
}
size_t chars_copy(void* dst, int wd, const void* src, int ws, size_t n) {
  return kCharsCopy(wd, ws)(dst, src, n);
}
const void* chars_chr(const void* s, int ws, uint32_t c, size_t n) { return kCharsChr(ws)(s, c, n, 1); }
const void* chars_rchr(const void* s, int ws, uint32_t c, size_t n) { return kCharsChr(ws)(s, c, n, -1); }
const void* chars_trim(const void** start, int ws, size_t* len) { return kCharsTrim(ws)(start, len); }

int chars_wcstr_cmp(const void* a, int wa, const char16_t* b, size_t n) {
  return kCountedCmp(wa, WIDTH_WCHAR)(a, b, n, false);
}
int chars_cstr_icmp(const void* a, int wa, const void* b, int wb, size_t n) {
  return kCountedCmp(wa, wb)(a, b, n, true);
}
int chars_cstr_cmp(const void* a, int wa, const void* b, int wb, size_t n) {
  return kCountedCmp(wa, wb)(a, b, n, false);
}

int pocket_cstr_ncmp(uint32_t array, const void* b, int wb) {
  // What is not a simple character array reports -1, the same as an array that sorts lower.
  if (!simple_chars(array)) return -1;
  return kCountedCmp(wcode(array), wb)(pdata(array), b, pocket_count(array), false);
}
int pocket_cstr_nicmp(uint32_t array, const void* b, int wb) {
  if (!simple_chars(array)) return -1;
  return kCountedCmp(wcode(array), wb)(pdata(array), b, pocket_count(array), true);
}
// Compares no further than the array's own end, so an array shorter than n that matches as far as
// it goes gives 0. The array must already be known to hold characters.
int pocket_chars_icmp(uint32_t array, const void* b, int wb, size_t n) {
  size_t m = pocket_count(array);
  return chars_icmp(pdata(array), wcode(array), b, wb, n < m ? n : m);
}
// Here n is not cut to the counts, so both arrays must hold at least n characters.
int pocket_pair_icmp(uint32_t a1, uint32_t a2, size_t n) {
  return chars_icmp(pdata(a1), wcode(a1), pdata(a2), wcode(a2), n);
}
const void* pocket_chr(uint32_t array, uint32_t c, size_t n) {
  return chars_chr(pdata(array), wcode(array), c, n);
}
const void* pocket_chr_all(uint32_t array, uint32_t c) {
  return chars_chr(pdata(array), wcode(array), c, pocket_count(array));
}

uint32_t char_at(const void* data, uint32_t type, size_t i) {
  switch (type) {
    case 0: case 7: return static_cast<const uint8_t*>(data)[i];
    case 8: return static_cast<const uint16_t*>(data)[i];
    case 9: return static_cast<const uint32_t*>(data)[i];
    default: return 0;
  }
}

uint32_t pocket_char_at(uint32_t array, size_t i) {
  if (!is_pocket_ref(array) || i >= pocket_count(array)) return 0;
  return char_at(pdata(array), pocket_etype(array), i);
}

uint32_t chars_vector_narrow(const char32_t* s, size_t n) {
  uint32_t top = 0;
  // The OR stays below 256 or 65536 exactly when every unit does: 0x41 and 0x20AC give 0x20ED, so
  // 16-bit units. The copy below therefore cannot fail to fit, and empty text takes the narrowest
  // type.
  for (size_t i = 0; i < n; ++i) top |= s[i];
  uint32_t t = top < 256 ? ET_WCHAR8 : top < 65536 ? ET_WCHAR16 : ET_WCHAR32;
  Ref p = pocket_alloc(t, 1, static_cast<uint32_t>(n));
  chars_copy(at<char>(pocket_data(p)), static_cast<int>(t), s, WIDTH_CHAR32, n);
  return p;
}

void chars_retype(uint32_t slot, uint32_t t, bool fixed) {
  Ref a = slot_pocket(slot);
  if (!simple_chars(a)) return;
  if (pocket_etype(a) == t) {
    if (!fixed) return;
    // Unshared before the flag is set, so other holders of the pocket do not get it; the slot is
    // then read again, as it may hold a different pocket.
    if (!(type_word(a) & POCKET_FIXED)) pocket_unshare(slot);
    a = slot_pocket(slot);
    W(a, 2) |= POCKET_FIXED;
    return;
  }
  uint32_t rank = pocket_rank(a);
  // Copied out before the allocation below; there is room for 16 axes.
  uint32_t shape[16];
  for (uint32_t i = 0; i < rank; ++i) shape[i] = pocket_shape(a)[i];
  Ref r = array_alloc(t, rank, shape);
  if (fixed) W(r, 2) |= POCKET_FIXED;
  LocalRoots keep(1);
  // A narrowing copy can raise DOMAIN ERROR, so the new pocket is rooted first and the slot
  // changed only once the copy is complete: on an error it still holds the old array.
  keep.set(0, r);
  a = slot_pocket(slot);
  chars_copy(at<char>(pocket_data(r)), static_cast<int>(t), pdata(a), wcode(a), pocket_count(a));
  slot_set(slot, keep.take(0));
}

void chars_retype_nested(uint32_t slot, uint32_t t, bool fixed) {
  Ref a = slot_pocket(slot);
  if (!is_pocket_ref(a)) return;
  if (pocket_kind(a) == KIND_SIMPLE) {
    chars_retype(slot, t, fixed);
    return;
  }
  if (pocket_kind(a) != KIND_NESTED) return;
  uint32_t rank = pocket_rank(a);
  uint32_t shape[16];
  for (uint32_t i = 0; i < rank; ++i) shape[i] = pocket_shape(a)[i];
  uint32_t n = pocket_count(a);
  LocalRoots keep(2);
  keep.set(0, array_alloc(ET_NESTED, rank, shape));
  for (uint32_t i = 0; i < n; ++i) {
    // Read through the slot on each turn, because retyping the item before may have allocated.
    Ref item = at<uint32_t>(pocket_data(slot_pocket(slot)))[i];
    keep.hold(1, item);
    // Goes one level deep: an item that is itself nested, or not characters, passes through
    // unchanged.
    chars_retype(keep.slot(1), t, fixed);
    Ref it = keep.take(1);
    if (!fixed && is_pocket_ref(it) && simple_chars(it)) W(it, 2) &= ~POCKET_FIXED;
    at<uint32_t>(pocket_data(keep.get(0)))[i] = it;
  }
  slot_set(slot, keep.take(0));
}

}  // namespace tv
