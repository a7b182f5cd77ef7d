// ⎕VFI: the fields of a character vector, which of them hold a valid number,
// and their values. Monadic, fields are separated by blanks; dyadic, by the
// characters of the left argument.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/numscan.h"
#include "scalar/scalar.h"
#include "sysfn/values.h"
#include "sysfn/vfi.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "quadvfi", line); }

constexpr char32_t kMinus[] = {U'\u00AF'};
constexpr char32_t kPoint[] = {U'.'};
constexpr char32_t kExponent[] = {U'E', U'e'};
constexpr char32_t kComplex[] = {U'J', U'j'};

// The notation ⎕VFI reads; complex numbers are left out when the
// configuration asks for the older behaviour (decided on first use).
const NumScanLists& vfi_lists() {
  static const NumScanLists lists = [] {
    const bool no_complex = complex_as_v12();
    return NumScanLists{{{1, kMinus}, {1, kPoint}, {2, kExponent}, {0, nullptr}, {no_complex ? 0 : 2, kComplex}}};
  }();
  return lists;
}

struct Span {
  size_t start, length;
};

inline NumValue scan(const uint8_t* t, size_t n, size_t& used, int precision) {
  return numeric_scan_c8(&vfi_lists(), t, n, used, precision);
}
inline NumValue scan(const uint16_t* t, size_t n, size_t& used, int precision) {
  return numeric_scan_c16(&vfi_lists(), reinterpret_cast<const char16_t*>(t), n, used, precision);
}
inline NumValue scan(const uint32_t* t, size_t n, size_t& used, int precision) {
  return numeric_scan_c32(&vfi_lists(), reinterpret_cast<const char32_t*>(t), n, used, precision);
}

// The fields of the text: runs of non-blanks (seps null), or the pieces
// between separators with the blank rules of the dyadic form.
template <class Ch, class Out>
void vfi_fields(const Ch* t, size_t n, const std::u32string* seps, Out& out) {
  size_t pos = 0;
  while (pos < n && t[pos] == Ch(' ')) ++pos;
  if (!seps) {
    while (pos < n) {
      const size_t start = pos;
      while (pos < n && t[pos] != Ch(' ')) ++pos;
      out.push_back({start, pos - start});
      while (pos < n && t[pos] == Ch(' ')) ++pos;
    }
    return;
  }
  auto is_sep = [&](char32_t c) { return seps->find(c) != std::u32string::npos; };
  const bool merge_blanks = seps->size() > 1 && is_sep(U' ');
  while (pos < n) {
    const size_t start = pos;
    while (pos < n && !is_sep(char32_t(t[pos]))) ++pos;
    const size_t end = pos;
    if (pos == n) {
      out.push_back({start, end - start});
      return;
    }
    char32_t sep = char32_t(t[pos]);
    if (sep == U' ' && merge_blanks) {
      size_t q = pos;
      while (q < n && t[q] == Ch(' ')) ++q;
      if (q < n && is_sep(char32_t(t[q]))) {
        sep = char32_t(t[q]);  // a blank beside a separator is that separator
        pos = q;
      } else {
        pos = q - 1;
      }
    }
    out.push_back({start, end - start});
    ++pos;  // the separator
    while (pos < n && t[pos] == Ch(' ')) ++pos;
    if (pos == n && sep != U' ') out.push_back({n, 0});  // an empty last field
  }
}

enum StoreResult { STORED = 0, WIDEN_DECIMAL = 1, WIDEN_COMPLEX = 2 };

// Where the scan writes: the flags and the values of the result's pockets
// (float64: one per field; complex: two; decimal: one Dec128).
struct Values {
  uint32_t kind;
  uint8_t* valid;
  double* d;
  decconv::Dec128* dec;
};

StoreResult vfi_store_value(Values& v, size_t i, const NumValue& x) {
  switch (x.kind) {
    case ET_FLOAT64:
      if (v.kind == ET_FLOAT64) {
        v.d[i] = x.real;
      } else if (v.kind == ET_CMPX) {
        v.d[2 * i] = x.real;
        v.d[2 * i + 1] = 0;
      } else {
        fail(EN_NONCE, 40);
      }
      return STORED;
    case ET_CMPX:
      if (v.kind != ET_CMPX) return WIDEN_COMPLEX;
      v.d[2 * i] = x.parts[0];
      v.d[2 * i + 1] = x.parts[1];
      return STORED;
    case ET_DECF_DPD:
      if (v.kind == ET_FLOAT64) return WIDEN_DECIMAL;
      if (v.kind == ET_CMPX) return WIDEN_COMPLEX;
      v.dec[i] = x.dec;
      return STORED;
    default:
      fail(EN_NONCE, 41);
  }
}

void vfi_store_zero(Values& v, size_t i) {
  if (v.kind == ET_FLOAT64) v.d[i] = 0;
  else if (v.kind == ET_CMPX) v.d[2 * i] = v.d[2 * i + 1] = 0;
  else v.dec[i] = decconv::Dec128{0, 0};
}

// The common field, a plain real number of the digits, ".", "E" or "e" and
// "¯", goes straight to from_chars, as the scanner would hand it on; any
// other field, or one from_chars does not take whole (out of range, a stray
// minus or point), is left to the scanner.
template <class Ch>
inline bool vfi_plain(const Ch* s, size_t n, double& out) {
  char buf[64];
  if (n >= sizeof buf) return false;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = s[k];
    if (c - '0' <= 9 || c == '.') buf[k] = char(c);
    else if (c == 0xAF) buf[k] = '-';
    else if (c == 'E' || c == 'e') buf[k] = 'E';
    else return false;
  }
  const auto r = std::from_chars(buf, buf + n, out);
  return r.ec == std::errc() && r.ptr == buf + n;
}

// Scans every field into v; returns the kind the result must widen to, or
// 0 when done (on the last pass a field that asks for more is invalid).
template <class Ch>
uint32_t vfi_scan(const Ch* t, const std::vector<Span>& fields, Values& v, bool last_pass) {
  const size_t n = fields.size();
  const int precision = v.kind == ET_DECF_DPD ? PRECISION_DECIMAL : PRECISION_DOUBLE;
  for (size_t i = 0; i < n; ++i) {
    const Span f = fields[i];
    v.valid[i] = 0;
    vfi_store_zero(v, i);
    if (f.length == 0) {
      v.valid[i] = 1;  // an empty field is a valid 0
      continue;
    }
    const Ch* s = t + f.start;
    double plain;
    if (v.kind != ET_DECF_DPD && vfi_plain(s, f.length, plain)) {
      if (v.kind == ET_FLOAT64) v.d[i] = plain;
      else v.d[2 * i] = plain;
      v.valid[i] = 1;
      continue;
    }
    size_t used = 0;
    const NumValue x = scan(s, f.length, used, precision);
    const int status = errno;
    if (status == ENOMEM) fail(EN_LIMIT, 30);
    if (status != 0) continue;
    bool blanks = true;
    for (size_t k = used; k < f.length && blanks; ++k) blanks = s[k] == Ch(' ');
    if (!blanks) continue;
    const StoreResult r = vfi_store_value(v, i, x);
    if (r == STORED) {
      v.valid[i] = 1;
    } else if (!last_pass) {
      return r == WIDEN_DECIMAL ? ET_DECF_DPD : ET_CMPX;
    }
  }
  return 0;
}

// The fields of the text in the right slot (its character width given by Ch).
template <class Ch>
std::vector<Span> vfi_split(Ref r, const std::u32string* seps) {
  struct List {
    std::vector<Span> v;
    size_t n = 0;
    void push_back(Span s) {
      if (n == v.size()) v.resize(2 * v.size() + 64);
      v[n++] = s;
    }
  } list;
  const uint32_t n = pocket_count(r);
  list.v.resize(n / 8 + 16);
  vfi_fields(pocket_data_as<Ch>(r), n, seps, list);
  list.v.resize(list.n);
  return std::move(list.v);
}

// Scans the text in the right slot into the pockets held in hold (0 the
// flags, 1 the values); when a field needs a wider kind, a values pocket of
// that kind replaces the first and every field is scanned again.
template <class Ch>
void vfi_kernel(const std::vector<Span>& fields, uint32_t kind, LocalRoots& hold) {
  const uint32_t count = uint32_t(fields.size());
  for (bool last = false;; last = true) {
    hold.set(1, pocket_alloc(kind, 1, count));
    // Nothing allocates while the scan runs: the pointers stay good.
    Values v{kind, pocket_data_as<uint8_t>(hold.get(0)), pocket_data_as<double>(hold.get(1)),
             pocket_data_as<decconv::Dec128>(hold.get(1))};
    const Ch* t = pocket_data_as<Ch>(slot_pocket(sys_slot(SLOT_RIGHT)));
    kind = vfi_scan(t, fields, v, last);
    if (!kind) return;
  }
}

}  // namespace

int quadvfi() {
  const Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_simple_char(r)) fail(EN_DOMAIN, 1);
  if (pocket_rank(r) > 1) fail(EN_RANK, 2);
  std::u32string seps;
  const Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  const bool dyadic = is_pocket_ref(l);
  if (dyadic) {
    if (!is_simple_char(l)) fail(EN_DOMAIN, 3);
    if (pocket_rank(l) > 1) fail(EN_RANK, 4);
    for (uint32_t i = 0; i < pocket_count(l); ++i) seps.push_back(char32_t(char_at(l, i)));
  }
  const uint32_t kind = quad_fr() == 1287 ? ET_DECF_DPD : ET_FLOAT64;
  const std::u32string* sp = dyadic ? &seps : nullptr;
  const uint32_t width = pocket_etype(r);
  const std::vector<Span> fields = width == ET_CHAR8 || width == ET_WCHAR8 ? vfi_split<uint8_t>(r, sp)
                                   : width == ET_WCHAR16                  ? vfi_split<uint16_t>(r, sp)
                                                                          : vfi_split<uint32_t>(r, sp);
  const uint32_t count = uint32_t(fields.size());
  LocalRoots hold(3);
  hold.set(0, pocket_alloc(ET_INT8, 1, count));
  W(hold.get(0), 2) |= POCKET_SQUEEZED;  // flags stay bytes, not bits
  if (width == ET_CHAR8 || width == ET_WCHAR8) vfi_kernel<uint8_t>(fields, kind, hold);
  else if (width == ET_WCHAR16) vfi_kernel<uint16_t>(fields, kind, hold);
  else vfi_kernel<uint32_t>(fields, kind, hold);
  hold.set(2, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(hold.get(2)), 0) = hold.take(0);
  W(pocket_data(hold.get(2)), 1) = hold.take(1);
  slot_set(sys_slot(SLOT_RESULT), hold.take(2));
  return 0;
}

}  // namespace tv
