// Frames and VARIANT trees of the wire between processes.
#include "com/comwire.h"

#include <algorithm>
#include <cstring>

namespace tv::com::wire {

namespace {

// Bytes of a plain value of the type on the wire (0: not plain).
uint32_t plain_size(VarType vt) {
  // The wire carries no length for a plain value, so writer and reader both take it from here.
  // Strings, objects and nested variants yield 0 and go through branches of their own.
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_DECIMAL: return 16;
    default: return 0;
  }
}

// Types an array may hold here.
bool array_element_ok(VarType vt) { return plain_size(vt) || vt == VT_BSTR || vt == VT_VARIANT; }

// For VT_DECIMAL p must point at 16 readable bytes, elsewhere at plain_size(vt) bytes.
void put_plain(Out& o, VarType vt, const void* p) {
  if (vt == VT_DECIMAL) {
    // The type word of an overlaid VARIANT is no part of the value.
    uint8_t d[16];
    std::memcpy(d, p, 16);
    d[0] = d[1] = 0;
    o.raw(d, 16);
    return;
  }
  o.raw(p, plain_size(vt));
}

// Writes the dimension count, then extent and lower bound per dimension, then the elements in
// storage order without a type word, except that VT_VARIANT elements carry their own. A 2 × 3
// array of VT_I2 takes 2 + 16 + 12 = 30 bytes. After a false return o may hold part of the array.
bool put_array(Out& o, VarType vt, const SafeArray* sa, const Objects* objects, int depth) {
  if (!sa) {
    o.u16(0);  // a null array
    return true;
  }
  VarType el = safearray_vartype(sa);
  if (el != vt || !array_element_ok(vt) || sa->dims == 0 || sa->dims > kMaxDims) return false;
  o.u16(sa->dims);
  uint64_t count = 1;
  for (uint32_t d = 1; d <= sa->dims; ++d) {
    const SafeArrayBound& b = safearray_bound(sa, d);
    o.u32(b.elements);
    o.u32(static_cast<uint32_t>(b.lbound));
    count = std::min<uint64_t>(count * b.elements, uint64_t{1} << 32);
  }
  // An element takes at least one byte, so a larger count could not fit a frame.
  if (count > kMaxFrame) return false;
  const uint8_t* data = static_cast<const uint8_t*>(sa->data);
  if (count && !data) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (vt == VT_BSTR) {
      Bstr s = reinterpret_cast<const Bstr*>(data)[i];
      o.text(s ? s : u"", sys_string_len(s));
    } else if (vt == VT_VARIANT) {
      if (!put_variant(o, reinterpret_cast<const Variant*>(data)[i], objects, depth + 1)) return false;
    } else {
      put_plain(o, vt, data + i * sa->element_bytes);
    }
    // The count allows for one byte per element only; long strings and nested variants are caught
    // here as the output grows.
    if (o.bytes.size() > kMaxFrame) return false;
  }
  return true;
}

// Mirrors put_array. A null out goes with failure and also with a successfully read null array, so
// only the return value tells them apart.
bool get_array(In& in, VarType vt, SafeArray*& out, const Objects* objects, int depth) {
  out = nullptr;
  if (!array_element_ok(vt)) return false;
  uint16_t dims = in.u16();
  if (!in.ok()) return false;
  if (dims == 0) return true;
  if (dims > kMaxDims) return false;
  SafeArrayBound bounds[kMaxDims];
  uint64_t count = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    bounds[d].elements = in.u32();
    bounds[d].lbound = static_cast<int32_t>(in.u32());
    // Kept below 2^32 × 2^32: one more extent cannot overflow it.
    count = std::min<uint64_t>(count * bounds[d].elements, uint64_t{1} << 32);
  }
  // Each element takes at least one byte of what is left.
  if (!in.ok() || count > in.left()) return false;
  // Created only after the count was held against the bytes left: extents of 65536 × 65536 clamp
  // to 2^32 and are refused before any allocation.
  SafeArray* sa = safearray_create(vt, dims, bounds);
  if (!sa) return false;
  uint8_t* data = static_cast<uint8_t*>(sa->data);
  for (uint64_t i = 0; i < count; ++i) {
    bool ok = true;
    if (vt == VT_BSTR) {
      std::u16string t = in.text();
      ok = in.ok();
      if (ok) {
        Bstr s = sys_alloc_string_len(t.data(), static_cast<uint32_t>(t.size()));
        ok = s != nullptr;
        reinterpret_cast<Bstr*>(data)[i] = s;
      }
    } else if (vt == VT_VARIANT) {
      ok = get_variant(in, reinterpret_cast<Variant*>(data)[i], objects, depth + 1);
    } else {
      ok = in.raw(data + i * sa->element_bytes, plain_size(vt));
    }
    if (!ok) {
      // out is still null here, so the caller has nothing to release.
      safearray_destroy(sa);
      return false;
    }
  }
  out = sa;
  return true;
}

}  // namespace

// Appends bytes cut at any point of the stream; at_ marks the first one not yet handed out. Once
// bad_ is set it stays set, since after a wrong length the start of the next frame is unknown.
bool FrameReader::feed(const uint8_t* p, size_t n) {
  if (bad_) return false;
  if (at_ && at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  }
  buf_.insert(buf_.end(), p, p + n);
  // The length of the frame that comes next is checked as soon as it is there.
  if (buf_.size() - at_ >= 4) {
    uint32_t len;
    std::memcpy(&len, buf_.data() + at_, 4);
    if (len == 0 || len > kMaxFrame) bad_ = true;
  }
  return !bad_;
}

// Hands out one payload without its length word. One feed may complete several frames, so call it
// until it returns false.
bool FrameReader::next(std::vector<uint8_t>& out) {
  if (bad_ || buf_.size() - at_ < 4) return false;
  uint32_t len;
  std::memcpy(&len, buf_.data() + at_, 4);
  if (len == 0 || len > kMaxFrame) {
    bad_ = true;
    return false;
  }
  // With 10 bytes buffered and a length of 7, only 6 payload bytes are there, so the frame waits
  // and at_ does not move.
  if (buf_.size() - at_ - 4 < len) return false;
  out.assign(buf_.begin() + static_cast<std::ptrdiff_t>(at_ + 4),
             buf_.begin() + static_cast<std::ptrdiff_t>(at_ + 4 + len));
  at_ += 4 + len;
  if (at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  } else if (buf_.size() - at_ >= 4) {
    std::memcpy(&len, buf_.data() + at_, 4);
    // The frame just copied out is still good and is returned; the bad length behind it shows on
    // the next call.
    if (len == 0 || len > kMaxFrame) bad_ = true;
  }
  return true;
}

// The payload must hold 1 to kMaxFrame bytes, as FrameReader refuses other lengths.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload) {
  Out o;
  o.u32(static_cast<uint32_t>(payload.size()));
  o.bytes.insert(o.bytes.end(), payload.begin(), payload.end());
  // A member is not moved implicitly on return; without std::move the bytes would be copied.
  return std::move(o.bytes);
}

// Integers go out in the byte order of the host, and In reads them back the same way.
void Out::u16(uint16_t v) { raw(&v, 2); }
void Out::u32(uint32_t v) { raw(&v, 4); }
void Out::u64(uint64_t v) { raw(&v, 8); }
// The length counts UTF-16 units and no terminator follows: two units take 4 + 4 bytes.
void Out::text(const char16_t* s, uint32_t n) {
  u32(n);
  raw(s, 2 * static_cast<size_t>(n));
}
void Out::raw(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  bytes.insert(bytes.end(), b, b + n);
}

// k_ never passes n_, so the subtraction cannot wrap. A failure sticks and leaves p untouched,
// which lets callers read several fields and check ok() once; the integer readers then return 0.
bool In::raw(void* p, size_t n) {
  if (!ok_ || n > n_ - k_) {
    ok_ = false;
    return false;
  }
  std::memcpy(p, p_ + k_, n);
  k_ += n;
  return true;
}
uint8_t In::u8() {
  uint8_t v = 0;
  raw(&v, 1);
  return v;
}
uint16_t In::u16() {
  uint16_t v = 0;
  raw(&v, 2);
  return v;
}
uint32_t In::u32() {
  uint32_t v = 0;
  raw(&v, 4);
  return v;
}
uint64_t In::u64() {
  uint64_t v = 0;
  raw(&v, 8);
  return v;
}
std::u16string In::text() {
  uint32_t n = u32();
  // Halving what is left avoids doubling n, which in 32 bits would turn 0x80000001 into 2. The
  // check also precedes the allocation.
  if (!ok_ || n > (n_ - k_) / 2) {
    ok_ = false;
    return {};
  }
  std::u16string s(n, u'\0');
  raw(s.data(), 2 * static_cast<size_t>(n));
  return s;
}

bool put_variant(Out& o, const Variant& v, const Objects* objects, int depth) {
  if (depth > kMaxDepth) return false;
  VarType vt = v.vt;
  // References are followed and the value is sent in their place: VT_BYREF | VT_I4 arrives as
  // VT_I4. Each step counts towards the depth.
  if (vt & VT_BYREF) {
    if (!v.byref) return false;
    VarType base = static_cast<VarType>(vt & ~VT_BYREF);
    if (base == VT_VARIANT) return put_variant(o, *static_cast<const Variant*>(v.byref), objects, depth + 1);
    // t only borrows the pointers it is given; they still belong to the owner of v.
    Variant t{};
    t.vt = base;
    if (base & VT_ARRAY) {
      t.parray = *static_cast<SafeArray* const*>(v.byref);
    } else if (base == VT_BSTR) {
      t.bstrVal = *static_cast<const Bstr*>(v.byref);
    } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
      t.punkVal = *static_cast<void* const*>(v.byref);
    } else if (base == VT_DECIMAL) {
      std::memcpy(&t, v.byref, 16);
      // The copy covered the type word too, so it is set again afterwards.
      t.vt = VT_DECIMAL;
    } else if (uint32_t n = plain_size(base)) {
      std::memcpy(&t.llVal, v.byref, n);
    } else {
      return false;
    }
    return put_variant(o, t, objects, depth + 1);
  }
  o.u16(vt);
  if (vt & VT_ARRAY) return !(vt & VT_VECTOR) && put_array(o, static_cast<VarType>(vt & VT_TYPEMASK), v.parray, objects, depth);
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR: o.text(v.bstrVal ? v.bstrVal : u"", sys_string_len(v.bstrVal)); return true;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      uint32_t id = 0;
      if (v.punkVal) {
        if (!objects || !objects->send) return false;
        // Id 0 stands for a null pointer on the wire, so send must return another value for a real
        // object.
        id = objects->send(objects->ctx, v.punkVal);
        if (!id) return false;
      }
      o.u32(id);
      return true;
    }
    // A decimal overlays the whole VARIANT, hence the address of v and not of its value field.
    case VT_DECIMAL: put_plain(o, vt, &v); return true;
    default:
      if (!plain_size(vt)) return false;
      put_plain(o, vt, &v.llVal);
      return true;
  }
}

// Overwrites v without releasing it, so v must own nothing on entry. The type is set only once the
// value is complete, and v is empty after a failure.
bool get_variant(In& in, Variant& v, const Objects* objects, int depth) {
  v = Variant{};
  if (depth > kMaxDepth) return false;
  VarType vt = in.u16();
  if (!in.ok()) return false;
  if (vt & VT_ARRAY) {
    if (vt & (VT_BYREF | VT_VECTOR)) return false;
    SafeArray* sa = nullptr;
    if (!get_array(in, static_cast<VarType>(vt & VT_TYPEMASK), sa, objects, depth)) return false;
    v.vt = vt;
    v.parray = sa;
    return true;
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: v.vt = vt; return true;
    case VT_BSTR: {
      std::u16string t = in.text();
      if (!in.ok()) return false;
      Bstr s = sys_alloc_string_len(t.data(), static_cast<uint32_t>(t.size()));
      if (!s) return false;
      v.vt = VT_BSTR;
      v.bstrVal = s;
      return true;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      uint32_t id = in.u32();
      if (!in.ok()) return false;
      void* p = nullptr;
      if (id) {
        if (!objects || !objects->take) return false;
        p = objects->take(objects->ctx, id);
        if (!p) return false;
      }
      v.vt = vt;
      v.punkVal = p;
      return true;
    }
    case VT_DECIMAL: {
      uint8_t d[16];
      if (!in.raw(d, 16)) return false;
      std::memcpy(&v, d, 16);
      // Must follow the copy, which brings in the zeroed type word written by put_plain.
      v.vt = VT_DECIMAL;
      return true;
    }
    default: {
      uint32_t n = plain_size(vt);
      // Types without a plain size end here, among them those with VT_BYREF, which put_variant
      // does not send.
      if (!n || !in.raw(&v.llVal, n)) {
        v = Variant{};
        return false;
      }
      v.vt = vt;
      return true;
    }
  }
}

// Field order must match get_exception. With three empty strings the record takes 2 + 12 + 8 = 22
// bytes.
void put_exception(Out& o, const ExcepInfo& e) {
  o.u16(e.wCode);
  for (Bstr s : {e.bstrSource, e.bstrDescription, e.bstrHelpFile}) o.text(s ? s : u"", sys_string_len(s));
  o.u32(e.dwHelpContext);
  o.u32(static_cast<uint32_t>(e.scode));
}

bool get_exception(In& in, ExcepInfo& e) {
  e = ExcepInfo{};
  e.wCode = in.u16();
  std::u16string t[3];
  for (auto& s : t) s = in.text();
  e.dwHelpContext = in.u32();
  e.scode = static_cast<int32_t>(in.u32());
  // Strings are allocated only after all fields were read, so a failure leaves none to free. Empty
  // ones stay null in e.
  if (!in.ok()) return false;
  Bstr* fields[3] = {&e.bstrSource, &e.bstrDescription, &e.bstrHelpFile};
  for (int i = 0; i < 3; ++i)
    if (!t[i].empty()) *fields[i] = sys_alloc_string_len(t[i].data(), static_cast<uint32_t>(t[i].size()));
  return true;
}

}  // namespace tv::com::wire
