// The MSFT reader. Every offset, count and chain is checked against the
// bytes given: a file that does not hold together is refused, never read
// past its end.
#include <cstring>
#include <map>

#include "com/tlb.h"
#include "com/tlb_format.h"

namespace tv::com {

// A linear scan in file order: when two types share a GUID the lower index wins, and that index is
// the same number TypeRef::local uses.
int32_t TypeLib::find(const Guid& g) const {
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].guid == g) return static_cast<int32_t>(i);
  return -1;
}

namespace {

using namespace msft;

// Checked before the type vectors are sized, so a wild count in the header cannot ask for a huge
// allocation.
constexpr uint32_t kMaxTypes = 65536;
// Functions and variables of one type counted together.
constexpr uint32_t kMaxMembers = 65536;
// The outermost description is depth 0 and depth 16 still passes, so 17 nested levels are read and
// the next is refused.
constexpr int kMaxTypeDepth = 16;
// Bounds a custom-data chain whose links loop back on themselves.
constexpr int kMaxChain = 4096;

// A segment's place, counted from the start of the file. One left at length 0 is absent, and
// in_seg then refuses every read of one byte or more in it.
struct Seg {
  uint32_t offset = 0, length = 0;
};

// Bounds-checked access to the caller's bytes with an error state that sticks. After a failure the
// reads still return harmless values (0 or null), so callers may finish a group of reads and test
// ok once, but must test it before sizing or looping on what they read.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool ok = true;
  std::string why;

  // Keeps the first reason only, since later failures usually follow from it. Returns false so
  // that a check can fail and return in one statement.
  bool fail(const char* reason) {
    if (ok) why = reason;
    ok = false;
    return false;
  }
  // Compares by subtraction so that a huge len cannot wrap the sum. With 100 bytes, offset 98 and
  // length 4, the test is 4 <= 2 and fails.
  bool in(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
  // Copies with memcpy because file offsets need not be aligned. A failed read gives 0, not the -1
  // that means "none" elsewhere, so ok is the only sign of failure.
  int32_t i32(uint64_t off) {
    if (!in(off, 4)) return fail("read past the end"), 0;
    int32_t v;
    std::memcpy(&v, d_ + off, 4);
    return v;
  }
  int16_t i16(uint64_t off) {
    if (!in(off, 2)) return fail("read past the end"), 0;
    int16_t v;
    std::memcpy(&v, d_ + off, 2);
    return v;
  }
  // The pointer goes straight into the caller's buffer and is null when the range does not fit.
  const uint8_t* bytes(uint64_t off, uint64_t len) {
    if (!in(off, len)) return fail("read past the end"), nullptr;
    return d_ + off;
  }

 private:
  const uint8_t* d_;
  size_t n_;
};

std::u16string widen(const uint8_t* p, size_t n) {
  std::u16string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s.push_back(p[i]);  // the library's ANSI text taken as Latin-1
  return s;
}

// Turns the file into a TypeLib in one pass. read_all takes the header, the type offsets and the
// segment table; read_type then fills each type and calls read_members. The *_at helpers resolve
// offsets relative to a segment, which is why the segment table must be complete before any of
// them is called. Errors collect in r_, and loops stop once r_.ok is false.
class LibReader {
 public:
  LibReader(const uint8_t* d, size_t n, TypeLib& lib) : r_(d, n), lib_(lib) {}

  bool run(std::string* why) {
    read_all();
    if (!r_.ok && why) *why = r_.why;
    return r_.ok;
  }

 private:
  Reader r_;
  // The caller's object, filled in place; after a failure it is partly filled and tlb_read clears
  // it.
  TypeLib& lib_;
  Seg seg_[SEGMENTS];
  // Where each type's record starts, relative to the type-info segment. Its size is also the count
  // of types that ref_of checks against.
  std::vector<uint32_t> ti_offsets_;
  std::map<int32_t, int32_t> imports_;  // impinfo offset → import index
  uint32_t ptr_bytes_ = 4;

  // Segments were checked against the file when they were stored, so a range that passes here is
  // inside the file too. The offset is signed so that a negative one is refused instead of
  // becoming a large position.
  bool in_seg(Segment s, int64_t off, uint64_t len) {
    if (off < 0 || static_cast<uint64_t>(off) > seg_[s].length || len > seg_[s].length - static_cast<uint64_t>(off))
      return r_.fail("offset outside its segment");
    return true;
  }

  // An offset of -1 means no name. The length is the low byte of the third intro word, so a name
  // has at most 255 bytes; the bits above it are ignored.
  std::u16string name_at(int32_t off) {
    if (off == -1) return {};
    if (!in_seg(SEG_NAME, off, NAME_INTRO_BYTES)) return {};
    uint32_t base = seg_[SEG_NAME].offset + static_cast<uint32_t>(off);
    uint32_t len = static_cast<uint32_t>(r_.i32(base + 8)) & 0xFF;
    if (!in_seg(SEG_NAME, off + NAME_INTRO_BYTES, len)) return {};
    const uint8_t* p = r_.bytes(base + NAME_INTRO_BYTES, len);
    return p ? widen(p, len) : std::u16string();
  }

  // The text follows a 16-bit length, read as unsigned so that lengths from 32768 up do not turn
  // negative. -1 means no string.
  std::u16string string_at(int32_t off) {
    if (off == -1) return {};
    if (!in_seg(SEG_STRING, off, 2)) return {};
    uint32_t base = seg_[SEG_STRING].offset + static_cast<uint32_t>(off);
    uint32_t len = static_cast<uint16_t>(r_.i16(base));
    if (!in_seg(SEG_STRING, off + 2, len)) return {};
    const uint8_t* p = r_.bytes(base + 2, len);
    return p ? widen(p, len) : std::u16string();
  }

  // A negative offset means no GUID and gives a zeroed one without failing. The whole 24-byte
  // entry must fit, though only its first 16 bytes are copied.
  Guid guid_at(int32_t off) {
    Guid g{};
    if (off < 0) return g;
    if (!in_seg(SEG_GUID, off, GUID_ENTRY_BYTES)) return g;
    const uint8_t* p = r_.bytes(seg_[SEG_GUID].offset + static_cast<uint32_t>(off), 16);
    if (p) std::memcpy(&g, p, 16);
    return g;
  }

  // The two low bits of a reference tell its kind: both clear, a type of this library; otherwise
  // an import-table offset once those bits are masked off (13 names the entry at 12). -1 gives an
  // invalid TypeRef without an error.
  TypeRef ref_of(int32_t href) {
    TypeRef t;
    if (href == -1) return t;
    if ((href & 3) == 0) {
      // Type records are 100 bytes, so with three types reference 200 is index 2. Values that do
      // not divide evenly or lie too high are looked up in the offset table instead.
      if (href < 0 || static_cast<uint32_t>(href) % TYPEINFO_BYTES || static_cast<uint32_t>(href) / TYPEINFO_BYTES >= ti_offsets_.size()) {
        // Offsets of the type-info table name types by position.
        for (size_t i = 0; i < ti_offsets_.size(); ++i)
          if (ti_offsets_[i] == static_cast<uint32_t>(href)) {
            t.local = static_cast<int32_t>(i);
            return t;
          }
        r_.fail("a reference to no type");
        return t;
      }
      t.local = href / static_cast<int32_t>(TYPEINFO_BYTES);
      return t;
    }
    int32_t off = href & ~3;
    // Each import entry is turned into an ImportRef once; later references to it share the same
    // index in lib_.imports.
    if (auto it = imports_.find(off); it != imports_.end()) {
      t.import = it->second;
      return t;
    }
    if (!in_seg(SEG_IMPINFO, off, IMPINFO_BYTES)) return t;
    uint32_t base = seg_[SEG_IMPINFO].offset + static_cast<uint32_t>(off);
    uint32_t flags = static_cast<uint32_t>(r_.i32(base));
    int32_t file = r_.i32(base + 4), oguid = r_.i32(base + 8);
    ImportRef imp;
    // For example, flags 0x03010000 give kind 3 (TKIND_INTERFACE) and have the bit saying that the
    // third word is a GUID offset. Without that bit the type's GUID stays zeroed.
    imp.kind = static_cast<TypeKind>((flags >> 24) & 7);
    if (flags & IMPINFO_OFFSET_IS_GUID) imp.type = guid_at(oguid);
    // The 14 fixed bytes are the GUID offset, LCID, major, minor and the length word; the file
    // name follows them.
    if (!in_seg(SEG_IMPFILES, file, 14)) return t;
    uint32_t fb = seg_[SEG_IMPFILES].offset + static_cast<uint32_t>(file);
    imp.lib = guid_at(r_.i32(fb));
    imp.lcid = static_cast<uint32_t>(r_.i32(fb + 4));
    imp.major = static_cast<uint16_t>(r_.i16(fb + 8));
    imp.minor = static_cast<uint16_t>(r_.i16(fb + 10));
    // The length sits above the two low bits of its word: 0x32 is 50, and shifted right by two
    // gives 12 bytes.
    uint32_t len = static_cast<uint16_t>(r_.i16(fb + 12)) >> 2;
    if (!in_seg(SEG_IMPFILES, file + 14, len)) return t;
    if (const uint8_t* p = r_.bytes(fb + 14, len)) imp.file.assign(reinterpret_cast<const char*>(p), len);
    // The index is taken before the push_back that makes it valid, and is remembered only after
    // every check on the entry has passed.
    t.import = static_cast<int32_t>(lib_.imports.size());
    imports_[off] = t.import;
    lib_.imports.push_back(std::move(imp));
    return t;
  }

  // A data type: negative, a base type in its low bits; otherwise an entry
  // of the type-description table.
  TypeDesc type_of(int32_t v, int depth = 0) {
    TypeDesc t;
    // The base type is kept in the word itself: 0x80030003 gives 3, VT_I4, with no table entry
    // read.
    if (v < 0) {
      t.vt = static_cast<uint16_t>(v & VT_TYPEMASK);
      return t;
    }
    // An entry may point to itself or to one that leads back to it; without this limit the
    // recursion would not end.
    if (depth > kMaxTypeDepth) {
      r_.fail("type descriptions nested too deep");
      return t;
    }
    // Entries are 8 bytes each, so an offset that is no multiple of 8 would start in the middle of
    // one.
    if (v % 8 || !in_seg(SEG_TYPEDESC, v, 8)) {
      r_.fail("a type description outside its table");
      return t;
    }
    uint32_t base = seg_[SEG_TYPEDESC].offset + static_cast<uint32_t>(v);
    uint16_t vt = static_cast<uint16_t>(r_.i16(base)) & VT_TYPEMASK;
    int32_t ref = r_.i32(base + 4);
    t.vt = vt;
    // The second word has the same encoding as v, so it can be a base type or another table entry.
    if (vt == VT_PTR || vt == VT_SAFEARRAY) {
      t.inner = std::make_shared<TypeDesc>(type_of(ref, depth + 1));
    } else if (vt == VT_USERDEFINED) {
      t.ref = ref_of(ref);
    } else if (vt == VT_CARRAY) {
      // Only the element type is taken from the array description; TypeDesc has no place for
      // dimensions or bounds.
      if (!in_seg(SEG_ARRAYDESC, ref, 8)) return t;
      t.inner = std::make_shared<TypeDesc>(type_of(r_.i32(seg_[SEG_ARRAYDESC].offset + static_cast<uint32_t>(ref)), depth + 1));
    }
    return t;
  }

  // A value in the custom-data segment (or packed into the word itself).
  ConstValue value_at(int32_t off) {
    ConstValue c;
    // Bits 26 to 30 hold the type and the low 26 bits the value: 0x8C000005 is type 3 (VT_I4) with
    // value 5.
    if (off < 0) {
      c.vt = static_cast<uint16_t>((static_cast<uint32_t>(off) & 0x7C000000u) >> 26);
      c.i = off & 0x3FFFFFF;
      return c;
    }
    if (!in_seg(SEG_CUSTDATA, off, 2)) return c;
    uint32_t base = seg_[SEG_CUSTDATA].offset + static_cast<uint32_t>(off);
    c.vt = static_cast<uint16_t>(r_.i16(base));
    // A value that does not fit marks the whole read as failed and leaves c zeroed. Once it
    // passes, r_.bytes cannot return null for the same range, which the cases below rely on when
    // they use the pointer directly.
    auto need = [&](uint32_t n) { return in_seg(SEG_CUSTDATA, off + 2, n); };
    switch (c.vt) {
      case VT_I2: if (need(2)) c.i = r_.i16(base + 2); break;
      case VT_UI2: if (need(2)) c.i = static_cast<uint16_t>(r_.i16(base + 2)); break;
      case VT_I1: if (need(1)) c.i = static_cast<int8_t>(*r_.bytes(base + 2, 1)); break;
      case VT_UI1: if (need(1)) c.i = *r_.bytes(base + 2, 1); break;
      case VT_BOOL: if (need(2)) c.i = r_.i16(base + 2); break;
      case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT:
        if (need(4)) c.i = r_.i32(base + 2);
        break;
      case VT_UI4: case VT_UINT: if (need(4)) c.i = static_cast<uint32_t>(r_.i32(base + 2)); break;
      case VT_R4: if (need(4)) { float f; std::memcpy(&f, r_.bytes(base + 2, 4), 4); c.d = f; } break;
      case VT_R8: case VT_DATE: if (need(8)) std::memcpy(&c.d, r_.bytes(base + 2, 8), 8); break;
      // The 64 bits are copied raw: a VT_CY stays scaled by 10,000, and a VT_UI8 above the signed
      // range shows as negative in i.
      case VT_I8: case VT_UI8: case VT_CY: if (need(8)) std::memcpy(&c.i, r_.bytes(base + 2, 8), 8); break;
      // A 4-byte length comes after the type word, so the characters start 6 bytes into the entry.
      case VT_BSTR: {
        if (!need(4)) break;
        int32_t n = r_.i32(base + 2);
        if (n < 0 || !in_seg(SEG_CUSTDATA, off + 6, static_cast<uint32_t>(n))) break;
        if (const uint8_t* p = r_.bytes(base + 6, static_cast<uint32_t>(n))) c.s = widen(p, static_cast<uint32_t>(n));
        break;
      }
      // A type not listed keeps its vt with a zero value and does not fail the file.
      default: break;
    }
    return c;
  }

  // Follows the next-offsets from entry to entry until -1. The result keeps the order of the
  // chain; the step count ends a chain that loops.
  std::vector<CustomData> custom_chain(int32_t off) {
    std::vector<CustomData> v;
    for (int k = 0; off != -1 && r_.ok; ++k) {
      if (k > kMaxChain) {
        r_.fail("a custom-data chain that does not end");
        break;
      }
      if (!in_seg(SEG_CDGUIDS, off, CDGUID_BYTES)) break;
      uint32_t base = seg_[SEG_CDGUIDS].offset + static_cast<uint32_t>(off);
      CustomData c;
      c.guid = guid_at(r_.i32(base));
      c.value = value_at(r_.i32(base + 4));
      v.push_back(c);
      off = r_.i32(base + 8);
    }
    return v;
  }

  // The block is a length word, the records, then three arrays with one word per member: ids,
  // names and record offsets, functions before variables. With the block at 0x400, 48 bytes of
  // records and two members, records start at 0x404, ids at 0x434, names at 0x43C and offsets at
  // 0x444.
  void read_members(TypeInfo& ti, uint32_t memoffset, uint32_t nf, uint32_t nv) {
    uint64_t total = uint64_t(nf) + nv;
    if (total == 0) return;
    if (total > kMaxMembers) {
      r_.fail("too many members");
      return;
    }
    int32_t infolen = r_.i32(memoffset);
    // One check covers the records and all three arrays (12 bytes a member). The sums are 64-bit
    // so that they cannot wrap.
    if (infolen < 0 || !r_.in(uint64_t(memoffset) + 4, uint64_t(infolen) + 12 * total)) {
      r_.fail("members outside the file");
      return;
    }
    uint64_t recs = uint64_t(memoffset) + 4, end = recs + uint64_t(infolen);
    uint64_t ids = end, names = ids + 4 * total, offs = names + 4 * total;
    // Finds record k and returns its file position and length, or zeros after a failure, so
    // callers must test r_.ok before using them. The mask picks the length out of the first word:
    // 16 bits for functions, 8 for variables. The minimum length makes the fixed fields readable
    // without leaving the record.
    auto record = [&](uint32_t k, uint32_t min_len, uint32_t mask) -> std::pair<uint64_t, uint32_t> {
      int32_t rel = r_.i32(offs + 4ull * k);
      if (rel < 0 || recs + uint64_t(rel) + 4 > end) return r_.fail("a member record outside its area"), std::pair<uint64_t, uint32_t>{0, 0};
      uint64_t at = recs + uint64_t(rel);
      uint32_t len = static_cast<uint32_t>(r_.i32(at)) & mask;
      if (len < min_len || at + len > end) return r_.fail("a member record of a wrong size"), std::pair<uint64_t, uint32_t>{0, 0};
      return {at, len};
    };
    ti.funcs.resize(nf);
    for (uint32_t i = 0; i < nf && r_.ok; ++i) {
      FuncInfo& f = ti.funcs[i];
      auto [at, len] = record(i, FUNC_FIXED_BYTES, 0xFFFF);
      if (!r_.ok) return;
      f.memid = r_.i32(ids + 4ull * i);
      int32_t noff = r_.i32(names + 4ull * i);
      // A function after the first with name -1 takes the name of the one before it, so the get
      // and put of one property can share a single entry. This needs the functions to be read in
      // order.
      f.name = noff == -1 && i > 0 ? ti.funcs[i - 1].name : name_at(noff);
      int32_t datatype = r_.i32(at + 4);
      f.flags = static_cast<uint16_t>(r_.i32(at + 8));
      f.vtable_offset = r_.i16(at + 12);
      uint32_t kinds = static_cast<uint32_t>(r_.i32(at + 16));
      int16_t nargs = r_.i16(at + 20);
      f.params_opt = r_.i16(at + 22);
      // For example, 0x414 splits into funckind 4 (FUNC_DISPATCH), invkind 2 (INVOKE_PROPERTYGET)
      // and callconv 4 (CC_STDCALL).
      f.funckind = kinds & 7;
      f.invkind = (kinds >> 3) & 0xF;
      f.callconv = (kinds >> 8) & 0xF;
      if (nargs < 0) {
        r_.fail("a negative parameter count");
        return;
      }
      // Each parameter takes 12 bytes, and 4 more for a default value when the record has them.
      uint64_t argbytes = uint64_t(nargs) * PARAM_BYTES + ((kinds & FKCCIC_DEFAULTS) ? 4ull * nargs : 0);
      // The subtraction cannot wrap, because record has already required at least
      // FUNC_FIXED_BYTES.
      if (argbytes > len - FUNC_FIXED_BYTES) {
        r_.fail("parameters outside their record");
        return;
      }
      // The length without the parameters, the 24 fixed bytes included; it tells which optional
      // words are there. A 56-byte record with two parameters and no defaults leaves 32, so the
      // help context and doc string are read but no custom data.
      uint32_t optional = len - static_cast<uint32_t>(argbytes);
      if (optional > 24) f.helpcontext = r_.i32(at + 24);
      if (optional > 28) f.doc = string_at(r_.i32(at + 28));
      if (optional > 48 && (kinds & FKCCIC_CUSTDATA)) f.custom = custom_chain(r_.i32(at + 48));
      f.result = type_of(datatype);
      // Parameters are found from the end of the record, because the optional words and default
      // values before them vary in size. In the 56-byte example they start at byte 32. Default
      // values are passed over; ParamInfo does not hold them.
      uint64_t p0 = at + len - uint64_t(nargs) * PARAM_BYTES;
      f.params.resize(static_cast<size_t>(nargs));
      for (int j = 0; j < nargs && r_.ok; ++j) {
        uint64_t pa = p0 + uint64_t(j) * PARAM_BYTES;
        f.params[j].type = type_of(r_.i32(pa));
        f.params[j].name = name_at(r_.i32(pa + 4));
        f.params[j].flags = static_cast<uint16_t>(r_.i32(pa + 8));
      }
    }
    ti.vars.resize(nv);
    for (uint32_t i = 0; i < nv && r_.ok; ++i) {
      VarInfo& v = ti.vars[i];
      // Variables come after the nf functions in the shared arrays, hence nf + i here and for the
      // id and name.
      auto [at, len] = record(nf + i, VAR_FIXED_BYTES, 0xFF);
      if (!r_.ok) return;
      v.memid = r_.i32(ids + 4ull * (nf + i));
      v.name = name_at(r_.i32(names + 4ull * (nf + i)));
      int32_t datatype = r_.i32(at + 4);
      v.flags = static_cast<uint16_t>(r_.i32(at + 8));
      v.varkind = static_cast<uint16_t>(r_.i16(at + 12));
      int32_t value = r_.i32(at + 16);
      if (len > 20) v.helpcontext = r_.i32(at + 20);
      if (len > 24) v.doc = string_at(r_.i32(at + 24));
      v.type = type_of(datatype);
      // The same word has two meanings: for a constant it is a value for value_at to decode,
      // otherwise a plain offset.
      if (v.varkind == VAR_CONST)
        v.value = value_at(value);
      else
        v.offset = static_cast<uint32_t>(value);
    }
  }

  // Fills the already sized lib_.types[index]. dispatch_href is the library-wide reference from
  // the header, used for dispatch types that give no base of their own.
  void read_type(uint32_t index, int32_t dispatch_href) {
    uint32_t rel = ti_offsets_[index];
    if (!in_seg(SEG_TYPEINFO, rel, TYPEINFO_BYTES)) return;
    uint32_t b = seg_[SEG_TYPEINFO].offset + rel;
    TypeInfo& ti = lib_.types[index];
    uint32_t kind = static_cast<uint32_t>(r_.i32(b));
    ti.kind = static_cast<TypeKind>(kind & 0xF);
    if ((kind & 0xF) > TKIND_UNION) {
      r_.fail("an unknown kind of type");
      return;
    }
    // A kind word of 0x2004 means kind 4 (TKIND_DISPATCH) and alignment 4.
    ti.align = static_cast<uint16_t>((kind >> 11) & 0x1F);
    uint32_t memoffset = static_cast<uint32_t>(r_.i32(b + 4));
    uint32_t elements = static_cast<uint32_t>(r_.i32(b + 0x18));
    ti.guid = guid_at(r_.i32(b + 0x2C));
    ti.flags = static_cast<uint16_t>(r_.i32(b + 0x30));
    ti.name = name_at(r_.i32(b + 0x34));
    uint32_t version = static_cast<uint32_t>(r_.i32(b + 0x38));
    // The low half is the major version: 0x00010002 is version 2.1.
    ti.major = static_cast<uint16_t>(version);
    ti.minor = static_cast<uint16_t>(version >> 16);
    ti.doc = string_at(r_.i32(b + 0x3C));
    ti.helpcontext = r_.i32(b + 0x44);
    int16_t impls = r_.i16(b + 0x4C);
    ti.vft_size = static_cast<uint16_t>(r_.i16(b + 0x4E));
    ti.size = static_cast<uint32_t>(r_.i32(b + 0x50));
    int32_t datatype1 = r_.i32(b + 0x54);
    // The fields above were read without testing each one; this stops before a failed read could
    // steer the choice below.
    if (!r_.ok) return;
    if (ti.kind == TKIND_COCLASS) {
      int32_t off = datatype1;
      // The implemented interfaces form a chain in the reference table. The count limits the walk
      // as well, so a chain that loops still ends.
      for (int k = 0; k < impls && off != -1 && r_.ok; ++k) {
        if (!in_seg(SEG_REFTAB, off, REF_RECORD_BYTES)) return;
        uint32_t rb = seg_[SEG_REFTAB].offset + static_cast<uint32_t>(off);
        ImplType it;
        it.ref = ref_of(r_.i32(rb));
        it.flags = r_.i32(rb + 4);
        ti.impls.push_back(it);
        off = r_.i32(rb + 12);
      }
    } else if (ti.kind == TKIND_ALIAS) {
      ti.alias = type_of(datatype1);
    } else if (ti.kind == TKIND_DISPATCH) {
      // The type's own word names the base unless it is -1 or flag bit 0x40 is set; then the
      // library-wide reference stands in. If that is -1 too, the type gets no base.
      int32_t href = datatype1 != -1 && !(ti.flags & 0x40) ? datatype1 : dispatch_href;
      if (href != -1) ti.impls.push_back({ref_of(href), 0});
    } else if (ti.kind == TKIND_INTERFACE && impls > 0 && datatype1 != -1) {
      ti.impls.push_back({ref_of(datatype1), 0});
    }
    // The low half counts functions, the high half variables: 0x00020005 is five functions and two
    // variables.
    read_members(ti, memoffset, elements & 0xFFFF, elements >> 16);
  }

  // The order matters: the type offsets and segments must be in place before the first name, GUID
  // or type is resolved. With all offsets known up front, a type can refer to one that comes later
  // in the file.
  void read_all() {
    if (r_.i32(0) != static_cast<int32_t>(MAGIC1) || !r_.ok) {
      r_.fail("not a type library");
      return;
    }
    if (r_.i32(4) != static_cast<int32_t>(MAGIC2)) {
      r_.fail("an unknown version of the format");
      return;
    }
    int32_t posguid = r_.i32(8);
    lib_.lcid = static_cast<uint32_t>(r_.i32(0x0C));
    uint32_t varflags = static_cast<uint32_t>(r_.i32(0x14));
    lib_.syskind = varflags & 0xF;
    if (lib_.syskind != SYS_WIN32 && lib_.syskind != SYS_WIN64) {
      r_.fail("neither a 32-bit nor a 64-bit library");
      return;
    }
    ptr_bytes_ = lib_.syskind == SYS_WIN64 ? 8 : 4;
    uint32_t version = static_cast<uint32_t>(r_.i32(0x18));
    lib_.major = static_cast<uint16_t>(version);
    lib_.minor = static_cast<uint16_t>(version >> 16);
    lib_.flags = static_cast<uint16_t>(r_.i32(0x1C));
    int32_t ntypes = r_.i32(0x20);
    int32_t helpstring = r_.i32(0x24);
    lib_.helpcontext = r_.i32(0x2C);
    int32_t nameoff = r_.i32(0x38);
    int32_t helpfile = r_.i32(0x3C);
    int32_t dispatch_href = r_.i32(0x4C);
    if (!r_.ok) return;
    if (ntypes < 0 || static_cast<uint32_t>(ntypes) > kMaxTypes) {
      r_.fail("a wrong count of types");
      return;
    }
    // The type offsets follow the header, 4 bytes later when the flag adds a word, and the segment
    // table comes right after them. With three types and no flag, offsets start at 0x54 and the
    // table at 0x60.
    uint64_t pos = HEADER_BYTES + ((varflags & HELPDLL_FLAG) ? 4 : 0);
    ti_offsets_.resize(static_cast<size_t>(ntypes));
    for (int32_t i = 0; i < ntypes && r_.ok; ++i) ti_offsets_[i] = static_cast<uint32_t>(r_.i32(pos + 4ull * i));
    pos += 4ull * static_cast<uint32_t>(ntypes);
    for (uint32_t s = 0; s < SEGMENTS && r_.ok; ++s) {
      int32_t off = r_.i32(pos + 16ull * s), len = r_.i32(pos + 16ull * s + 4);
      // Skipping leaves the segment at length 0, which is an error only if something later refers
      // into it.
      if (len <= 0 || off < 0) continue;  // an empty segment
      if (!r_.in(static_cast<uint32_t>(off), static_cast<uint32_t>(len))) {
        r_.fail("a segment outside the file");
        return;
      }
      seg_[s] = {static_cast<uint32_t>(off), static_cast<uint32_t>(len)};
    }
    if (!r_.ok) return;
    lib_.guid = guid_at(posguid);
    lib_.name = name_at(nameoff);
    lib_.doc = string_at(helpstring);
    lib_.helpfile = string_at(helpfile);
    // Sized once, before any type is read, so the reference read_type holds to its element stays
    // valid.
    lib_.types.resize(static_cast<size_t>(ntypes));
    for (uint32_t i = 0; i < static_cast<uint32_t>(ntypes) && r_.ok; ++i) read_type(i, dispatch_href);
  }
};

}  // namespace

// The result is whole or empty: out is cleared first and again on failure, so old or half-read
// contents never remain. Names and values are copied, so data need not outlive the call. why is
// written only on failure and may be null.
bool tlb_read(const uint8_t* data, size_t size, TypeLib& out, std::string* why) {
  out = TypeLib{};
  LibReader r(data, size, out);
  if (r.run(why)) return true;
  out = TypeLib{};
  return false;
}

}  // namespace tv::com
