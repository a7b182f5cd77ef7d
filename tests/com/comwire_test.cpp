// The wire between processes: frames cut anywhere come back whole, values
// travel and come back the same, and bytes that are no value are refused
// before anything large is made.
#include <gtest/gtest.h>

#include <cstring>

#include "com/comwire.h"

namespace tv::com {
namespace {

std::vector<uint8_t> bytes_of(const wire::Out& o) { return o.bytes; }

Variant round_trip(const Variant& v, bool* ok) {
  wire::Out o;
  *ok = wire::put_variant(o, v, nullptr);
  Variant back{};
  if (!*ok) return back;
  wire::In in(o.bytes.data(), o.bytes.size());
  *ok = wire::get_variant(in, back, nullptr) && in.done();
  return back;
}

TEST(ComWire, FramesComeBackWholeWhereverTheStreamIsCut) {
  std::vector<uint8_t> stream;
  for (uint32_t n : {1u, 5u, 70000u}) {
    std::vector<uint8_t> payload(n, static_cast<uint8_t>(n));
    std::vector<uint8_t> f = wire::frame_of(payload);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    wire::FrameReader r;
    std::vector<size_t> sizes;
    std::vector<uint8_t> f;
    for (size_t at = 0; at < stream.size(); at += step) {
      ASSERT_TRUE(r.feed(stream.data() + at, std::min(step, stream.size() - at)));
      while (r.next(f)) sizes.push_back(f.size());
    }
    EXPECT_EQ((std::vector<size_t>{1, 5, 70000}), sizes) << step;
  }
  // A length of 0 or past the limit spoils the stream; nothing after it is taken.
  for (uint32_t len : {0u, wire::kMaxFrame + 1, 0xFFFFFFFFu}) {
    wire::FrameReader r;
    uint8_t head[6] = {};
    std::memcpy(head, &len, 4);
    EXPECT_FALSE(r.feed(head, sizeof head)) << len;
    std::vector<uint8_t> f;
    EXPECT_FALSE(r.next(f));
    EXPECT_TRUE(r.bad());
  }
}

TEST(ComWire, ValuesTravelAndComeBackTheSame) {
  // Scalars, texts (a surrogate pair kept), decimals, values by reference.
  Variant i4{};
  i4.vt = VT_I4;
  i4.lVal = -7;
  Variant text{};
  text.vt = VT_BSTR;
  const char16_t t[] = u"A\xD83D\xDE00z";
  text.bstrVal = sys_alloc_string_len(t, 4);
  Variant dec{};
  decimal_of(dec) = Decimal{0, 2, 0x80, 1, 12345};
  dec.vt = VT_DECIMAL;
  int32_t target = 42;
  Variant byref{};
  byref.vt = VT_BYREF | VT_I4;
  byref.byref = &target;
  bool ok = false;
  Variant b = round_trip(i4, &ok);
  EXPECT_TRUE(ok && b.vt == VT_I4 && b.lVal == -7);
  b = round_trip(text, &ok);
  EXPECT_TRUE(ok && b.vt == VT_BSTR && sys_string_len(b.bstrVal) == 4 && b.bstrVal[2] == 0xDE00);
  variant_clear(b);
  b = round_trip(dec, &ok);
  EXPECT_TRUE(ok && b.vt == VT_DECIMAL && decimal_of(b).scale == 2 && decimal_of(b).sign == 0x80 &&
              decimal_of(b).lo64 == 12345);
  b = round_trip(byref, &ok);
  EXPECT_TRUE(ok && b.vt == VT_I4 && b.lVal == 42);
  // A 2×3 array of VARIANTs with its bounds, one item itself an array.
  SafeArrayBound bounds[2] = {{2, 1}, {3, -1}};
  SafeArray* sa = safearray_create(VT_VARIANT, 2, bounds);
  auto* items = static_cast<Variant*>(sa->data);
  for (int k = 0; k < 6; ++k) items[k] = i4, items[k].lVal = k;
  items[5] = Variant{};
  items[5].vt = VT_ARRAY | VT_R8;
  SafeArrayBound one{2, 0};
  items[5].parray = safearray_create(VT_R8, 1, &one);
  static_cast<double*>(items[5].parray->data)[1] = 2.5;
  Variant arr{};
  arr.vt = VT_ARRAY | VT_VARIANT;
  arr.parray = sa;
  b = round_trip(arr, &ok);
  ASSERT_TRUE(ok && b.vt == (VT_ARRAY | VT_VARIANT) && b.parray->dims == 2);
  EXPECT_EQ(-1, safearray_bound(b.parray, 2).lbound);
  EXPECT_EQ(3u, safearray_bound(b.parray, 2).elements);
  auto* got = static_cast<Variant*>(b.parray->data);
  EXPECT_EQ(4, got[4].lVal);
  EXPECT_EQ(2.5, static_cast<double*>(got[5].parray->data)[1]);
  variant_clear(b);
  variant_clear(arr);
  variant_clear(text);
  // An interface travels only as a number the sides agree on.
  Variant unk{};
  unk.vt = VT_DISPATCH;
  unk.punkVal = &target;
  wire::Out o;
  EXPECT_FALSE(wire::put_variant(o, unk, nullptr));
}

TEST(ComWire, BytesThatAreNoValueAreRefused) {
  auto refused = [](const std::vector<uint8_t>& bytes) {
    wire::In in(bytes.data(), bytes.size());
    Variant v{};
    bool ok = wire::get_variant(in, v, nullptr);
    variant_clear(v);
    return !ok && v.vt == VT_EMPTY;
  };
  wire::Out text;
  text.u16(VT_BSTR);
  text.u32(1000);  // a text longer than the frame
  text.u16('a');
  wire::Out huge;
  huge.u16(VT_ARRAY | VT_I4);
  huge.u16(2);
  for (int d = 0; d < 2; ++d) huge.u32(0x10000), huge.u32(0);  // 2^32 elements, no bytes
  wire::Out dims;
  dims.u16(VT_ARRAY | VT_I1);
  dims.u16(wire::kMaxDims + 1);
  wire::Out deep;
  for (int d = 0; d <= wire::kMaxDepth + 1; ++d) deep.u16(VT_ARRAY | VT_VARIANT), deep.u16(1), deep.u32(1), deep.u32(0);
  deep.u16(VT_EMPTY);
  wire::Out kinds;
  kinds.u16(VT_RECORD);
  wire::Out iface;
  iface.u16(VT_UNKNOWN);
  iface.u32(5);  // no objects on this side
  wire::Out cut;
  cut.u16(VT_R8);
  cut.u32(0);
  wire::Out bstr_items;
  bstr_items.u16(VT_ARRAY | VT_BSTR);
  bstr_items.u16(1);
  bstr_items.u32(2);
  bstr_items.u32(0);
  bstr_items.text(u"ok", 2);  // the second item is missing: the first is freed
  int k = 0;
  for (const wire::Out* o : {&text, &huge, &dims, &deep, &kinds, &iface, &cut, &bstr_items}) {
    EXPECT_TRUE(refused(bytes_of(*o))) << k;
    ++k;
  }
}

}  // namespace
}  // namespace tv::com
