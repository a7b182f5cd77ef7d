// Values crossing to and from the bridge: APL arrays as NetValue trees
// (handles of .NET objects borrowed) and trees made into arrays (their
// handles taken over by new NetClient objects).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dotnet/net.h"
#include "base/error.h"
#include "engine/ns.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "platform/utf16.h"

namespace tv::dotnet {

namespace {

// Bounds the recursion both ways: the outermost value is depth 0, depth 64 still converts and
// depth 65 is a DOMAIN ERROR.
constexpr int kMaxDepth = 64;

bool is_null_value(Ref v) { return is_pocket_ref(v) && type_word(v) == KIND_SPECIAL; }

// The zero fill matters: when a nested conversion fails midway, net_value_clear gets an item array
// whose later entries were never written. A request for 0 bytes asks for 1, so a null pointer can
// only mean that memory ran out.
void* alloc_or_fail(size_t n) {
  void* p = std::calloc(n ? n : 1, 1);
  if (!p) TV_SIGNAL(EN_WS_FULL, 0, "complus", 30);
  return p;
}

// Element i of a simple numeric array: as int64 (*is_int) or double.
bool number_at(Ref v, uint32_t i, int64_t* iv, double* dv, bool* is_int) {
  Ref d = pocket_data(v);
  *is_int = true;
  switch (pocket_etype(v)) {
    // Bits are packed from the high end of each byte: item 10 is in byte 1, shifted right by 5.
    case ET_BOOLEAN:
      *iv = (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1;
      return true;
    case ET_INT8:
      *iv = at<int8_t>(d)[i];
      return true;
    case ET_INT16:
      *iv = at<int16_t>(d)[i];
      return true;
    case ET_INT32:
      *iv = at<int32_t>(d)[i];
      return true;
    case ET_INT64:
      *iv = at<int64_t>(d)[i];
      return true;
    case ET_FLOAT64:
      *is_int = false;
      *dv = at<double>(d)[i];
      return true;
    // Not a numeric type: *is_int has been set but no number stored, so callers must test the
    // return value before using either.
    default:
      return false;
  }
}

// A text's UTF-16 units appended to u.
void append_units(const std::u32string& s, std::u16string& u) { u += utf16_of(s); }

// Reads 32-bit units, so it may be called only for an element type whose char_class is 4; to_net
// tests that first.
bool beyond_bmp(Ref v) {
  const uint32_t* d = pocket_data_as<uint32_t>(v);
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
    if (d[i] >= 0x10000) return true;
  return false;
}

// Allocates only after the checks that can fail at its own level, and clears out when a nested
// item fails, so a caller that gets an error has nothing of this value to free. Handles are lent,
// not handed over: they still belong to the APL object.
void to_net(Ref v, NetValue* out, bool string_whole, int depth) {
  *out = NetValue{};
  if (depth > kMaxDepth) TV_SIGNAL(EN_DOMAIN, 0, "complus", 31);
  if (!is_pocket_ref(v) || is_null_value(v)) {
    out->tag = NV_NULL;
    return;
  }
  if (Ref ns = ns_of_ref(v)) {
    NetHandle* h = handle_of_value(v, true);
    (void)ns;
    if (!h) TV_SIGNAL(EN_DOMAIN, 0, "complus", 32);
    out->tag = NV_HANDLE;
    out->handle = h;
    return;
  }
  uint32_t k = pocket_kind(v);
  if (k != KIND_SIMPLE && k != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "complus", 33);
  uint32_t rank = pocket_rank(v), n = pocket_count(v);
  bool chars = k == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class;
  // A character outside the BMP is two UTF-16 units: no .NET char holds it,
  // so a vector holding one goes whole, as a string.
  bool wide = chars && kElementTypes[pocket_etype(v)].char_class == 4 && beyond_bmp(v);
  // Takes in every character scalar, and a vector when it is to go whole or holds a character past
  // 0xFFFF.
  if (chars && (rank == 0 || (rank == 1 && (string_whole || wide)))) {
    std::u32string s = pocket_chars(v);
    // A scalar stays a single char unless it is the outermost value and strings were asked for, or
    // it needs two units. At depth 1 'A' goes as NV_CHAR 65, while the character 0x1F600 goes as a
    // string with a count of 2.
    if (rank == 0 && !(string_whole && depth == 0) && (s.empty() || s[0] < 0x10000)) {
      out->tag = NV_CHAR;
      out->i = s.empty() ? 0 : static_cast<int64_t>(s[0] & 0xFFFF);
      return;
    }
    std::u16string u;
    append_units(s, u);
    out->tag = NV_STRING;
    // The count is in UTF-16 units, not characters, so it can exceed the length of the APL vector.
    out->count = static_cast<int64_t>(u.size());
    out->data = alloc_or_fail(u.size() * 2);
    std::memcpy(out->data, u.data(), u.size() * 2);
    return;
  }
  if (k == KIND_SIMPLE && rank == 0) {
    int64_t iv = 0;
    double dv = 0;
    bool is_int = false;
    if (!number_at(v, 0, &iv, &dv, &is_int)) TV_SIGNAL(EN_DOMAIN, 0, "complus", 34);
    // Booleans arrive here as whole numbers too, so they go as NV_INT.
    if (is_int) {
      out->tag = NV_INT;
      out->i = iv;
    } else {
      out->tag = NV_FLOAT;
      out->f = dv;
    }
    return;
  }
  if (rank > NV_MAX_RANK) TV_SIGNAL(EN_RANK, 0, "complus", 35);
  out->tag = NV_ARRAY;
  out->rank = static_cast<int32_t>(rank);
  out->count = n;
  for (uint32_t d = 0; d < rank; ++d) out->shape[d] = pocket_shape(v)[d];
  // Reached only when string_whole is false, and vectors with wide characters have already gone as
  // strings, so the mask below cuts nothing off.
  if (chars && rank == 1 && depth == 0) {
    // ⎕WX bit value 2: a character vector is a list of arguments, one
    // character each.
    std::u32string s = pocket_chars(v);
    out->elem = 0;
    out->data = alloc_or_fail(static_cast<size_t>(n) * sizeof(NetValue));
    auto* items = static_cast<NetValue*>(out->data);
    for (uint32_t i = 0; i < n; ++i) {
      items[i] = NetValue{};
      items[i].tag = NV_CHAR;
      items[i].i = static_cast<int64_t>(s[i] & 0xFFFF);
    }
    return;
  }
  if (chars) {
    if (wide) TV_SIGNAL(EN_DOMAIN, 0, "complus", 37);  // a char array of another rank cannot hold a pair
    std::u32string s = pocket_chars(v);
    // Only rank 2 and higher comes this far: scalars and vectors have returned above, as nested
    // items are converted with string_whole true.
    out->elem = NV_CHAR;
    out->data = alloc_or_fail(static_cast<size_t>(n) * 2);
    for (uint32_t i = 0; i < n; ++i) static_cast<uint16_t*>(out->data)[i] = static_cast<uint16_t>(s[i]);
    return;
  }
  if (k == KIND_SIMPLE) {
    // For doubles the first item settles the matter, as an array has one element type. An empty
    // array has no item to ask and goes as NV_INT even when its type is ET_FLOAT64, which is why
    // the test for lending the doubles also looks at all_int.
    bool all_int = true;
    int64_t iv;
    double dv;
    bool is_int;
    for (uint32_t i = 0; i < n && all_int; ++i) {
      if (!number_at(v, i, &iv, &dv, &is_int)) TV_SIGNAL(EN_DOMAIN, 0, "complus", 36);
      all_int = is_int;
    }
    out->elem = all_int ? NV_INT : NV_FLOAT;
    if (pocket_etype(v) == ET_FLOAT64 && !all_int) {
      // The array's own doubles, read by the bridge before anything can
      // move them (the call follows at once and allocates nothing here).
      out->data = wp(pocket_data(v));
      // The flag marks memory that out does not own. net_value_own looks for it, at any level of
      // the tree, and puts a copy in place of the pointer.
      out->flags = NV_BORROWED;
      return;
    }
    out->data = alloc_or_fail(static_cast<size_t>(n) * 8);
    for (uint32_t i = 0; i < n; ++i) {
      number_at(v, i, &iv, &dv, &is_int);
      if (all_int) static_cast<int64_t*>(out->data)[i] = iv;
      else static_cast<double*>(out->data)[i] = is_int ? static_cast<double>(iv) : dv;
    }
    return;
  }
  out->elem = 0;
  out->data = alloc_or_fail(static_cast<size_t>(n) * sizeof(NetValue));
  auto* items = static_cast<NetValue*>(out->data);
  for (uint32_t i = 0; i < n; ++i) {
    try {
      // Items pass true for string_whole, so a character vector inside a nested array is one
      // string whatever the outermost caller chose.
      to_net(W(pocket_data(v), i), &items[i], true, depth + 1);
    } catch (...) {
      net_value_clear(out);
      throw;
    }
  }
}

// Releases the handles still in the tree. Those that from_net has taken over are null by now and
// are passed over, and each pointer is nulled before its release, so a second pass finds nothing.
// An array with elem 0 is one whose items are NetValues themselves.
void drop_handles(NetValue* v) {
  if (v->tag == NV_HANDLE && v->handle) {
    NetHandle* h = v->handle;
    v->handle = nullptr;
    if (h->context && h->context->m7_release) h->context->m7_release(h->context, starvok(), h);
  } else if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    auto* items = static_cast<NetValue*>(v->data);
    for (int64_t i = 0; i < v->count; ++i) drop_handles(&items[i]);
  }
}

// Declared ahead because array_from_net and from_net call each other for nested arrays.
Ref from_net(NetValue* v, int depth);

// UTF-16 units as characters. A text (rank 1) reads a surrogate pair as
// the one character it encodes; a lone half stays a character of its own.
// Any other rank keeps its shape, one character a unit.
Ref chars_from_units(const uint16_t* p, int64_t n, uint32_t rank, const uint32_t* shape) {
  int64_t pairs = 0;
  if (rank == 1)
    for (int64_t i = 0; i + 1 < n; ++i)
      if (p[i] >= 0xD800 && p[i] < 0xDC00 && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) ++pairs, ++i;
  // The pairs were counted first so that the array gets its exact length. The units D83D DE00 0041
  // hold one pair, so 3 - 1 = 2 items are made: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, then
  // 0x41.
  if (pairs) {
    Ref a = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(n - pairs));
    auto* d = pocket_data_as<uint32_t>(a);
    for (int64_t i = 0; i < n; ++i) {
      uint32_t c = p[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (p[++i] - 0xDC00);
      *d++ = c;
    }
    return a;
  }
  // A vector takes its length from n and any other rank takes its dimensions from shape.
  Ref a = rank == 1 ? pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(n)) : array_alloc(ET_WCHAR16, rank, shape);
  if (n) std::memcpy(wp(pocket_data(a)), p, static_cast<size_t>(n) * 2);
  pocket_squeeze(a);
  return a;
}

// Copies n doubles, in blocks that stay in the cache while they are looked
// at; true when none is NaN or infinite. An exponent of all ones is what
// they share: adding one to the exponent field carries into the sign bit
// exactly then (four accumulators, no branch: the check keeps up with the
// copy).
bool netvals_copy_finite(const double* src, double* dst, uint64_t n) {
  // Masking with kExp drops the sign and the fraction, so a negative number cannot set bit 63 by
  // itself. For 1.0 the sum is 0x3FF0… + 0x0010… = 0x4000…, with the top bit clear; for an
  // infinity or NaN it is 0x7FF0… + 0x0010… = 0x8000…, with the top bit set.
  constexpr uint64_t kBlock = 2048, kExp = 0x7FF0000000000000ull, kOne = 1ull << 52;
  uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (uint64_t at = 0; at < n; at += kBlock) {
    const uint64_t k = n - at < kBlock ? n - at : kBlock;
    std::memcpy(dst + at, src + at, k * sizeof(double));
    const auto* b = reinterpret_cast<const uint64_t*>(dst + at);
    uint64_t i = 0;
    for (; i + 4 <= k; i += 4) {
      a0 |= (b[i] & kExp) + kOne;
      a1 |= (b[i + 1] & kExp) + kOne;
      a2 |= (b[i + 2] & kExp) + kOne;
      a3 |= (b[i + 3] & kExp) + kOne;
    }
    // Only the last block can leave one to three items over, because 2048 is a multiple of 4.
    for (; i < k; ++i) a0 |= (b[i] & kExp) + kOne;
  }
  // A single bad item leaves its top bit in one of the accumulators. With n = 0 all four stay 0
  // and the answer is true.
  return !((a0 | a1 | a2 | a3) >> 63);
}

Ref array_from_net(NetValue* v, int depth) {
  if (v->rank > NV_MAX_RANK) TV_SIGNAL(EN_RANK, 0, "complus", 40);
  uint32_t shape[NV_MAX_RANK];
  uint64_t total = 1;
  for (int d = 0; d < v->rank; ++d) {
    if (v->shape[d] < 0 || v->shape[d] > 0x7FFFFFFF) TV_SIGNAL(EN_WS_FULL, 0, "complus", 41);
    shape[d] = static_cast<uint32_t>(v->shape[d]);
    total *= shape[d];
    // Testing after each dimension keeps the product from overflowing: both factors are below
    // 2^31, so it stays below 2^62 in the 64-bit total.
    if (total > 0x7FFFFFFF) TV_SIGNAL(EN_WS_FULL, 0, "complus", 41);
  }
  const uint32_t rank = static_cast<uint32_t>(v->rank);
  const uint32_t n = static_cast<uint32_t>(v->count);
  switch (v->elem) {
    case NV_FLOAT: {
      // NaN and the infinities have no APL form: looked for while copying.
      Ref a = array_alloc(ET_FLOAT64, rank, shape);
      if (!netvals_copy_finite(static_cast<const double*>(v->data), pocket_data_as<double>(a), n)) {
        // Nothing else holds the new array yet, so it has to be released before the signal.
        pocket_release(a);
        TV_SIGNAL(EN_DOMAIN, 0, "complus", 46);
      }
      return a;
    }
    case NV_INT: {
      const auto* src = static_cast<const int64_t*>(v->data);
      bool narrow = true;
      // One value outside 32 bits turns the whole array into doubles: 1 2 3000000000 becomes
      // ET_FLOAT64, while 1 2 3 stays ET_INT32.
      for (uint32_t i = 0; i < n && narrow; ++i) narrow = src[i] >= INT32_MIN && src[i] <= INT32_MAX;
      Ref a = array_alloc(narrow ? ET_INT32 : ET_FLOAT64, rank, shape);
      for (uint32_t i = 0; i < n; ++i) {
        if (narrow) pocket_data_as<int32_t>(a)[i] = static_cast<int32_t>(src[i]);
        else pocket_data_as<double>(a)[i] = static_cast<double>(src[i]);
      }
      pocket_squeeze(a);
      return a;
    }
    case NV_BOOL: {
      Ref a = array_alloc(ET_BOOLEAN, rank, shape);
      auto* d = pocket_data_as<uint8_t>(a);
      // The loop only sets bits, so the bytes must start at zero. The source has one byte an item:
      // a nonzero item 10 sets 0x20 in byte 1.
      std::memset(d, 0, (n + 7) / 8);
      for (uint32_t i = 0; i < n; ++i)
        if (static_cast<const uint8_t*>(v->data)[i]) d[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      return a;
    }
    case NV_CHAR:
      return chars_from_units(static_cast<const uint16_t*>(v->data), n, rank, shape);
    default:
      break;
  }
  // The array is held in a root because converting the items allocates, and blocks may move then.
  LocalRoots r(1);
  r.set(0, array_alloc(ET_NESTED, rank, shape));
  Ref zero = sysw(SW_ZERO);
  // Every slot gets a valid reference before from_net allocates anything. An empty array has one
  // slot filled as well.
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(r.get(0)), i) = zero;
  // Word 1 of the shared zero rises by one for each slot that now points to it; releasing old in
  // the loop below pays that back item by item.
  W(zero, 1) += n ? n : 1;
  auto* items = static_cast<NetValue*>(v->data);
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = from_net(&items[i], depth + 1);
    // The address is worked out only after from_net has returned, since its allocations may have
    // moved the array. Items are 4 bytes wide.
    Ref d = pocket_data(r.get(0)) + 4 * i;
    Ref old = W(d, 0);
    W(d, 0) = x;
    pocket_release(old);
  }
  nested_to_simple(r.slot(0));
  return r.take(0);
}

// Makes a new APL value and copies all data, so the tree's memory can go afterwards. Only handles
// change owner.
Ref from_net(NetValue* v, int depth) {
  if (depth > kMaxDepth) TV_SIGNAL(EN_DOMAIN, 0, "complus", 42);
  switch (v->tag) {
    case NV_NONE:
      // 0 means no value at all, unlike the null value below; callers of value_from_net test for
      // it, and 2011⌶ makes it a DOMAIN ERROR.
      return 0;
    case NV_NULL:
      return null_value();
    case NV_BOOL:
      return scalar_int32(v->i ? 1 : 0);
    case NV_INT:
      // As the arrays: past 32 bits a number is a double.
      if (v->i >= INT32_MIN && v->i <= INT32_MAX) return scalar_int32(static_cast<int32_t>(v->i));
      return scalar_float(static_cast<double>(v->i));
    case NV_FLOAT:
      if (!std::isfinite(v->f)) TV_SIGNAL(EN_DOMAIN, 0, "complus", 45);  // NaN, ∞: no APL form
      return scalar_float(v->f);
    case NV_CHAR:
      return scalar_char32(static_cast<uint32_t>(v->i) & 0xFFFF);
    case NV_STRING: {
      uint32_t shape = static_cast<uint32_t>(v->count);
      if (v->count > 0x7FFFFFFF) TV_SIGNAL(EN_WS_FULL, 0, "complus", 43);
      return chars_from_units(static_cast<const uint16_t*>(v->data), v->count, 1, &shape);
    }
    case NV_HANDLE: {
      NetHandle* h = v->handle;
      // The handle now goes to the new client object. Taking it out of the tree keeps the
      // drop_handles call in value_from_net from releasing it under that object.
      v->handle = nullptr;
      v->tag = NV_NONE;
      return client_new(net_handle_enter(h));
    }
    case NV_ARRAY:
      return array_from_net(v, depth);
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "complus", 44);
  }
}

}  // namespace

// string_whole affects only an outermost character scalar or vector. With it 'abc' goes as one
// string of 3 units; without it, as an array of three NV_CHAR items.
void value_to_net(Ref v, NetValue* out, bool string_whole) { to_net(v, out, string_whole, 0); }

namespace {


// References are ruled out before the kind is read as an array's. An empty character vector counts
// as a text.
bool is_char_vector(Ref it) {
  return is_pocket_ref(it) && !ns_of_ref(it) && pocket_kind(it) == KIND_SIMPLE && pocket_rank(it) == 1 &&
         kElementTypes[pocket_etype(it)].char_class;
}

bool is_number(Ref it) {
  return is_pocket_ref(it) && !ns_of_ref(it) && pocket_kind(it) == KIND_SIMPLE && pocket_rank(it) == 0 &&
         !kElementTypes[pocket_etype(it)].char_class;
}

// Column j of a rows×cols matrix as a vector.
void column_to_net(Ref m, uint32_t rows, uint32_t cols, uint32_t j, NetValue* out) {
  // out must come in zeroed, as the item array of columns_to_net does: flags, and elem on the
  // early error paths, are not set here.
  out->tag = NV_ARRAY;
  out->rank = 1;
  out->count = rows;
  out->shape[0] = rows;
  int64_t iv = 0;
  double dv = 0;
  bool is_int = true;
  if (pocket_kind(m) == KIND_SIMPLE) {
    if (kElementTypes[pocket_etype(m)].char_class) {
      std::u32string s = pocket_chars(m);
      out->elem = NV_CHAR;
      out->data = alloc_or_fail(static_cast<size_t>(rows) * 2);
      for (uint32_t i = 0; i < rows; ++i)
        static_cast<uint16_t*>(out->data)[i] = static_cast<uint16_t>(s[static_cast<size_t>(i) * cols + j]);
      return;
    }
    bool all_int = true;
    for (uint32_t i = 0; i < rows && all_int; ++i) {
      // Items lie row by row: with 3 columns, row 2 of column 1 is item 2 × 3 + 1 = 7.
      if (!number_at(m, i * cols + j, &iv, &dv, &is_int)) TV_SIGNAL(EN_DOMAIN, 0, "complus", 36);
      all_int = is_int;
    }
    out->elem = all_int ? NV_INT : NV_FLOAT;
    out->data = alloc_or_fail(static_cast<size_t>(rows) * 8);
    for (uint32_t i = 0; i < rows; ++i) {
      number_at(m, i * cols + j, &iv, &dv, &is_int);
      if (all_int) static_cast<int64_t*>(out->data)[i] = iv;
      else static_cast<double*>(out->data)[i] = is_int ? static_cast<double>(iv) : dv;
    }
    return;
  }
  // Of a nested matrix: every item a number, or every item a text, or
  // else each item as a value of its own.
  bool numbers = true, texts = true, all_int = true;
  // Both guesses are tested in one pass, which ends once both have failed. With no rows both
  // survive and numbers wins, so the column goes as an empty NV_INT array.
  for (uint32_t i = 0; i < rows && (numbers || texts); ++i) {
    Ref it = W(pocket_data(m), i * cols + j);
    if (numbers && is_number(it) && number_at(it, 0, &iv, &dv, &is_int)) {
      // One fraction makes the whole column NV_FLOAT; the whole numbers in it are widened when
      // they are copied.
      all_int = all_int && is_int;
    } else {
      numbers = false;
    }
    texts = texts && is_char_vector(it);
  }
  if (numbers) {
    out->elem = all_int ? NV_INT : NV_FLOAT;
    out->data = alloc_or_fail(static_cast<size_t>(rows) * 8);
    for (uint32_t i = 0; i < rows; ++i) {
      number_at(W(pocket_data(m), i * cols + j), 0, &iv, &dv, &is_int);
      if (all_int) static_cast<int64_t*>(out->data)[i] = iv;
      else static_cast<double*>(out->data)[i] = is_int ? static_cast<double>(iv) : dv;
    }
    return;
  }
  if (texts) {
    // Row i's text lies between at[i] and at[i + 1], counted in UTF-16 units. The texts 'ab', ''
    // and 'cde' give the offsets 0 2 2 5.
    std::vector<int64_t> at(static_cast<size_t>(rows) + 1, 0);
    std::u16string units;
    for (uint32_t i = 0; i < rows; ++i) {
      append_units(pocket_chars(W(pocket_data(m), i * cols + j)), units);
      at[i + 1] = static_cast<int64_t>(units.size());
    }
    size_t head = at.size() * sizeof(int64_t);
    out->elem = NV_STRING;
    // Offsets and units share one block, so one pointer carries the column. For those three texts
    // it is 4 × 8 = 32 bytes of offsets, then 10 bytes of units.
    out->data = alloc_or_fail(head + units.size() * 2);
    std::memcpy(out->data, at.data(), head);
    std::memcpy(static_cast<char*>(out->data) + head, units.data(), units.size() * 2);
    return;
  }
  out->elem = 0;
  out->data = alloc_or_fail(static_cast<size_t>(rows) * sizeof(NetValue));
  auto* items = static_cast<NetValue*>(out->data);
  // Starting at depth 1 keeps a character scalar in a cell an NV_CHAR, where depth 0 would make it
  // a string. If a cell fails, columns_to_net clears the whole tree.
  for (uint32_t i = 0; i < rows; ++i) to_net(W(pocket_data(m), i * cols + j), &items[i], true, 1);
}

}  // namespace

// Builds an array of columns, each an array of its own, so every column can have its own element
// type. m must be a matrix; 2010⌶ checks that before it calls.
void columns_to_net(Ref m, NetValue* out) {
  *out = NetValue{};
  uint32_t rows = pocket_shape(m)[0], cols = pocket_shape(m)[1];
  out->tag = NV_ARRAY;
  out->rank = 1;
  out->count = cols;
  out->shape[0] = cols;
  // The row count is kept here as well, since a matrix without columns has no column to read it
  // from.
  out->i = rows;
  out->data = alloc_or_fail(static_cast<size_t>(cols) * sizeof(NetValue));
  auto* col = static_cast<NetValue*>(out->data);
  try {
    for (uint32_t j = 0; j < cols; ++j) column_to_net(m, rows, cols, j, &col[j]);
  } catch (...) {
    net_value_clear(out);
    throw;
  }
}

// An array the library lent goes back to it.
void give_back(NetValue* v) {
  // Doubles that to_net lends from an APL array carry the same flag, but their i stays 0. The test
  // of i keeps them from being handed to the library.
  if (v->tag != NV_ARRAY || !(v->flags & NV_BORROWED) || !v->i) return;
  if (BridgeContext* c = bridge_current(); c && c->give_back) c->give_back(c, v);
}

// Uses v up whether it succeeds or signals, so callers must not clear it again. The order matters:
// the data is copied first, then a lent array goes back, then the handles not taken over are
// released, and the memory is cleared last.
Ref value_from_net(NetValue* v) {
  try {
    Ref r = from_net(v, 0);
    give_back(v);
    drop_handles(v);
    net_value_clear(v);
    return r;
  } catch (...) {
    // A failure can come halfway, for instance at a NaN after some handles have already moved to
    // client objects; only those still in the tree are released.
    give_back(v);
    drop_handles(v);
    net_value_clear(v);
    throw;
  }
}

// For a result that will not be converted, such as one left by a failed call. It does not free the
// tree's memory, so net_value_clear must follow, and must not come first, as the walk reads the
// items.
void value_drop_handles(NetValue* v) {
  give_back(v);
  drop_handles(v);
}

}  // namespace tv::dotnet
