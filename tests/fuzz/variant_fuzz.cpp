// VARIANTs, BSTRs and safe arrays as a component might hand them over, built
// from the bytes in memory this target owns (odd byte counts, DECIMAL scales
// above 28, null references, extents whose product overflows), through the
// conversion to an APL array and back to a VARIANT. Each ends in an APL
// error or in a value that passes the workspace check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "com/convert.h"
#include "base/error.h"
#include "fuzz_support.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace {

using namespace tv::com;

// Builds one Variant tree from the input, converts it to an APL array and converts that back.
// make_variant chooses the type and calls make_bstr, make_safearray or itself for what the value
// points to, with depth limiting the nesting. They all draw from one Bytes, which yields zeros
// once the input has run out, and take memory from one Owned, which must outlive the conversions.
struct Bytes {
  const uint8_t* d;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *d++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
};

// Everything a built VARIANT points to lives here until the input is done.
struct Owned {
  // Each block has its own buffer, so pointers already handed out stay valid as more blocks are
  // added.
  std::deque<std::vector<uint8_t>> blocks;
  void* take(size_t n) {
    // The zero fill supplies the terminators and fields that the builders leave unwritten.
    blocks.emplace_back(n + 16, 0);
    return blocks.back().data();
  }
};

constexpr uint16_t kTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH,
                               VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, 15, VT_I1, VT_UI1, VT_UI2, VT_UI4,
                               VT_I8, VT_UI8, VT_INT, VT_UINT, VT_LPSTR, VT_LPWSTR, VT_COLOR, VT_ISTR, VT_USERDEFINED, 300};

// The byte length sits in the four bytes before the address returned. Three units with the odd bit
// set give a length of 5.
Bstr make_bstr(Bytes& b, Owned& a) {
  uint32_t units = b.u8() % 40;
  auto* p = static_cast<uint8_t*>(a.take(4 + 2 * units + 2));
  uint32_t bytes = 2 * units - (b.u8() & 1);  // sometimes odd
  // Without this, no units and the odd bit would wrap the length to 0xFFFFFFFF.
  if (units == 0) bytes = 0;
  std::memcpy(p, &bytes, 4);
  // Only low bytes are written, so each unit is at most 255.
  for (uint32_t i = 0; i < units; ++i) p[4 + 2 * i] = b.u8();
  return reinterpret_cast<Bstr>(p + 4);
}

void make_variant(Bytes& b, Owned& a, Variant& v, int depth);

SafeArray* make_safearray(Bytes& b, Owned& a, uint16_t vt, int depth) {
  uint32_t dims = b.u8() % 4 + 1;
  bool huge = b.u8() == 0xFF;
  auto* base = static_cast<uint8_t*>(a.take(16 + 24 + 8 * dims));
  auto* sa = reinterpret_cast<SafeArray*>(base + 16);
  uint32_t vt32 = vt;
  // FADF_HAVEVARTYPE says that the element type is stored in the four bytes just before the
  // descriptor, hence the 16 bytes in front of it.
  std::memcpy(base + 12, &vt32, 4);
  sa->dims = static_cast<uint16_t>(dims);
  sa->features = FADF_HAVEVARTYPE;
  sa->element_bytes = element_size(vt);
  uint64_t count = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    // Four extents of 0x10000 multiply to 2^64, which wraps count to 0. Ordinary extents are 0 to
    // 3, so at most 81 elements are built.
    uint32_t e = huge ? 0x10000u : b.u8() % 4;
    sa->bounds[d] = {e, static_cast<int32_t>(b.u16())};
    count *= e;
  }
  if (huge) return sa;  // refused before any element is read
  sa->data = a.take(count * sa->element_bytes + 1);
  auto* data = static_cast<uint8_t*>(sa->data);
  for (uint64_t i = 0; i < count; ++i) {
    if (vt == VT_BSTR) {
      reinterpret_cast<Bstr*>(data)[i] = b.u8() & 1 ? make_bstr(b, a) : nullptr;
    } else if (vt == VT_VARIANT) {
      make_variant(b, a, reinterpret_cast<Variant*>(data)[i], depth + 1);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      // Interface pointers stay null, since input bytes would make an address that is no object.
      reinterpret_cast<void**>(data)[i] = nullptr;
    } else {
      for (uint32_t k = 0; k < sa->element_bytes; ++k) data[i * sa->element_bytes + k] = b.u8();
    }
  }
  return sa;
}

void make_variant(Bytes& b, Owned& a, Variant& v, int depth) {
  std::memset(&v, 0, sizeof v);
  uint16_t vt = kTypes[b.u8() % (sizeof kTypes / sizeof kTypes[0])];
  uint8_t mode = b.u8();
  // An array ignores the vt drawn above. From depth 3 on neither arrays nor inner VARIANTs are
  // made, which ends the recursion.
  if (mode % 5 == 0 && depth < 3) {
    static constexpr uint16_t kElems[] = {VT_UI1, VT_I1, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_BOOL, VT_VARIANT,
                                          VT_DECIMAL, VT_I8, VT_CY, VT_DATE, VT_ERROR, VT_UNKNOWN, VT_UI8};
    uint16_t el = kElems[b.u8() % (sizeof kElems / sizeof kElems[0])];
    v.vt = static_cast<uint16_t>(VT_ARRAY | el);
    v.parray = element_size(el) ? make_safearray(b, a, el, depth) : nullptr;
    return;
  }
  v.vt = vt;
  uint64_t raw = uint64_t(b.u32()) | uint64_t(b.u32()) << 32;
  // Raw bits serve as the value for plain types; the pointer cases of the switch below replace
  // them.
  std::memcpy(&v.llVal, &raw, 8);
  if (vt == VT_DECIMAL) {
    Decimal d{};
    d.scale = b.u8() % 32;
    d.sign = b.u8() & 0x80;
    d.hi32 = b.u32();
    d.lo64 = raw;
    decimal_of(v) = d;
    // A DECIMAL overlays the whole VARIANT, type field included, so the type is set again after
    // the copy.
    v.vt = VT_DECIMAL;
  }
  switch (vt) {
    case VT_BSTR: case VT_ISTR: v.bstrVal = mode & 1 ? make_bstr(b, a) : nullptr; break;
    case VT_LPSTR: {
      auto* s = static_cast<char*>(a.take(12));
      // The twelfth byte stays zero and ends the string.
      for (int i = 0; i < 11; ++i) s[i] = static_cast<char>(b.u8());
      v.pszVal = mode & 1 ? s : nullptr;
      break;
    }
    case VT_LPWSTR: v.byref = mode & 1 ? a.take(24) : nullptr; break;
    case VT_DISPATCH: case VT_UNKNOWN: v.punkVal = nullptr; break;
    case VT_VARIANT:
      // Only by reference: to another VARIANT or to none.
      v.vt = static_cast<uint16_t>(VT_VARIANT | VT_BYREF);
      if (mode & 1 && depth < 3) {
        auto* inner = static_cast<Variant*>(a.take(sizeof(Variant)));
        make_variant(b, a, *inner, depth + 1);
        v.byref = inner;
      } else {
        v.byref = nullptr;
      }
      break;
    default:
      // Mode 2 gives a null reference and mode 6 a reference to the value. DECIMAL is left out
      // because the block receives only the eight raw bytes.
      if (mode & 2 && vt != VT_EMPTY && vt != VT_NULL && vt != VT_DECIMAL && vt != 15 && vt != 300) {
        // The value by reference, or a null reference.
        v.vt = static_cast<uint16_t>(vt | VT_BYREF);
        void* p = a.take(16);
        std::memcpy(p, &raw, 8);
        v.byref = mode & 4 ? p : nullptr;
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  ws_clear_init();
  com::g_com_status = nullptr;
  if (size == 0) return 0;
  Bytes b{data, size};
  Owned a;
  Variant v;
  make_variant(b, a, v, 0);
  try {
    Ref r = variant_to_array(v);
    // Held in the result slot, the array is released after the try block even when the conversion
    // back throws.
    slot_set(sys_slot(SLOT_RESULT), r);
    Variant back{};
    back.vt = VT_VARIANT;
    array_to_variant(r, back);
    variant_clear_converted(back);
  } catch (const AplError&) {
  }
  slot_release(sys_slot(SLOT_RESULT));
  ws_check(1);
  return 0;
}
