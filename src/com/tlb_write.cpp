// The MSFT writer: a library as a 32-bit (SYS_WIN32) file, laid out as the
// format's own writer lays it out: header, type-info offsets, the segment
// directory, the fifteen segments, then the member data of each type.
#include <cstring>
#include <map>

#include "com/tlb.h"
#include "com/tlb_format.h"

namespace tv::com {

using namespace msft;

// A multiplicative hash with 32-bit wraparound, reduced modulo 65599 and cut to 16 bits, with 16
// placed in the upper half. An empty name leaves the seed, whose remainder is 28693, so the result
// is 0x00107015. Writer::name keeps just the low half.
uint32_t lhash_val_of_name(const std::string& name) {
  // The Latin table folds lower case onto upper case; other bytes count as
  // they are.
  uint32_t lo = 0x0deadbee;
  for (unsigned char c : name) {
    if (c == 0) break;
    unsigned char k = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
    lo = 37 * lo + k;
  }
  // The remainder can reach 65598, so the mask folds 65536 to 65598 onto 0 to 62.
  lo = (lo % 65599) & 0xFFFF;
  return (16u << 16) | lo;
}

namespace {

// A growing byte buffer for one segment or one block of records. Integers are copied in the host's
// byte order.
class Buf {
 public:
  std::vector<uint8_t> b;
  uint32_t size() const { return static_cast<uint32_t>(b.size()); }
  void i32(int32_t v) { raw(&v, 4); }
  void i16(int16_t v) { raw(&v, 2); }
  void raw(const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
  // Alignment is counted from the start of the buffer, so this works because each record that ends
  // with it also began on a multiple of 4.
  void pad(uint8_t fill) {
    while (b.size() % 4) b.push_back(fill);
  }
  // Overwrites four bytes that must already exist; the offset is not checked. It serves links and
  // offsets that become known after their record is written.
  void put32(uint32_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
  int32_t get32(uint32_t at) const {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
};

// Characters from 256 up become '?', and the result stops at 255 bytes, which lets name() keep the
// length in the low byte of a word whose upper half is the hash.
std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 256 ? static_cast<char>(c) : '?');
  if (r.size() > 255) r.resize(255);
  return r;
}

// Collects each segment in its own buffer, so that records can refer to one another by offset
// before file positions are known. The maps give the offset of an entry already written. run()
// appends to these buffers and so fits one call per object; the library is held by reference and
// must outlive the writer.
class Writer {
 public:
  explicit Writer(const TypeLib& lib) : lib_(lib) {
    // All bits set makes each bucket -1, which marks an empty bucket and, once copied into an
    // entry's link, the end of its chain.
    std::memset(guid_hash_, 0xFF, sizeof guid_hash_);
    std::memset(name_hash_, 0xFF, sizeof name_hash_);
  }

  std::vector<uint8_t> run();

 private:
  const TypeLib& lib_;
  Buf seg_[SEGMENTS];
  int32_t guid_hash_[GUIDHASH_BYTES / 4];
  int32_t name_hash_[NAMEHASH_BYTES / 4];
  std::map<std::string, int32_t> names_;
  std::map<std::string, int32_t> strings_;
  std::map<std::vector<int32_t>, int32_t> typedescs_;
  std::map<int32_t, int32_t> import_href_;  // import index → hreftype
  std::map<std::string, int32_t> import_files_;
  uint32_t name_count_ = 0, name_chars_ = 0;

  // Returns the offset of the GUID's entry, adding one when absent. A GUID found again keeps the
  // href of its first caller, and the new href is dropped.
  int32_t guid(const Guid& g, int32_t href) {
    Buf& s = seg_[SEG_GUID];
    for (uint32_t off = 0; off < s.size(); off += GUID_ENTRY_BYTES)
      if (std::memcmp(s.b.data() + off, &g, 16) == 0) return static_cast<int32_t>(off);
    int32_t off = static_cast<int32_t>(s.size());
    const auto* w = reinterpret_cast<const int16_t*>(&g);
    int hash = 0;
    for (int i = 0; i < 8; ++i) hash ^= w[i];
    // The XOR of the eight 16-bit words picks one of 32 buckets. The new entry links to the
    // bucket's former head and becomes the head, so chains run from newest to oldest.
    hash &= 0x1F;
    s.raw(&g, 16);
    s.i32(href);
    s.i32(guid_hash_[hash]);
    guid_hash_[hash] = off;
    return off;
  }

  // Names are shared by exact spelling after narrowing, while the hash ignores the case of a to z,
  // so Foo and foo get two entries on one bucket chain.
  int32_t name(const std::u16string& text, int32_t href = -1) {
    std::string n = narrow(text);
    if (auto it = names_.find(n); it != names_.end()) {
      // A name first entered for the library, a member or a parameter gains the type's href when a
      // type uses it too. The default of -1 leaves a stored href alone.
      if (href != -1) seg_[SEG_NAME].put32(static_cast<uint32_t>(it->second), href);
      return it->second;
    }
    Buf& s = seg_[SEG_NAME];
    int32_t off = static_cast<int32_t>(s.size());
    uint32_t hash = lhash_val_of_name(n) & 0xFFFF;
    s.i32(href);
    s.i32(name_hash_[hash & 0x7F]);
    // A 3-byte name with hash 0x7015 gives 0x70150003.
    s.i32(static_cast<int32_t>(n.size() | (hash << 16)));
    s.raw(n.data(), n.size());
    s.pad(0x57);
    name_hash_[hash & 0x7F] = off;
    names_[n] = off;
    // Both totals go into the header; they count distinct names and leave out the padding.
    ++name_count_;
    name_chars_ += static_cast<uint32_t>(n.size());
    return off;
  }

  // Empty text gives -1, so an absent description or help file needs no entry.
  int32_t string(const std::u16string& text) {
    if (text.empty()) return -1;
    std::string t = narrow(text);
    if (auto it = strings_.find(t); it != strings_.end()) return it->second;
    Buf& s = seg_[SEG_STRING];
    int32_t off = static_cast<int32_t>(s.size());
    // An entry takes at least 8 bytes: "ab" needs 2 + 2 = 4, so one more WWWW follows, W being the
    // same 0x57 that pads.
    s.i16(static_cast<int16_t>(t.size()));
    s.raw(t.data(), t.size());
    s.pad(0x57);
    while (s.size() - static_cast<uint32_t>(off) < 8) s.raw("WWWW", 4);
    strings_[t] = off;
    return off;
  }

  // A local type's href is its byte offset in the type-info segment, which can be computed before
  // that record exists, so forward references work. An import gets one entry, made on first use.
  // With neither a local index nor an import index in range, the result is -1.
  int32_t href_of(const TypeRef& r) {
    if (r.local >= 0) return r.local * static_cast<int32_t>(TYPEINFO_BYTES);
    if (r.import < 0 || static_cast<size_t>(r.import) >= lib_.imports.size()) return -1;
    if (auto it = import_href_.find(r.import); it != import_href_.end()) return it->second;
    const ImportRef& imp = lib_.imports[static_cast<size_t>(r.import)];
    int32_t file;
    // Imports from one library share a file entry, whose locale and version come from the import
    // that reached it first.
    std::string key = imp.file + "|" + guid_text(imp.lib);
    if (auto it = import_files_.find(key); it != import_files_.end()) {
      file = it->second;
    } else {
      Buf& f = seg_[SEG_IMPFILES];
      file = static_cast<int32_t>(f.size());
      f.i32(guid(imp.lib, 2));
      f.i32(static_cast<int32_t>(imp.lcid));
      f.i16(static_cast<int16_t>(imp.major));
      f.i16(static_cast<int16_t>(imp.minor));
      // The length sits above two low bits set to 01: a 12-character file name gives 49.
      f.i16(static_cast<int16_t>((imp.file.size() << 2) | 1));
      f.raw(imp.file.data(), imp.file.size());
      f.pad(0x57);
      import_files_[key] = file;
    }
    Buf& s = seg_[SEG_IMPINFO];
    int32_t off = static_cast<int32_t>(s.size());
    s.i32(static_cast<int32_t>(IMPINFO_OFFSET_IS_GUID | (uint32_t(imp.kind) << 24) | 1));
    s.i32(file);
    s.i32(guid(imp.type, -1));
    // Entries are 12 bytes, so the low bits of an offset are free, and bit 0 tells an import from
    // a local type. The second import gets 12 | 1 = 13.
    import_href_[r.import] = off | 1;
    return off | 1;
  }

  // A data type: a base type packed into a negative word, or an entry of
  // the type-description table.
  int32_t datatype(const TypeDesc& t) {
    uint16_t vt = t.vt;
    // VT_I4, which is 3, becomes 0x80030003. The sign tells the two forms apart, since table
    // offsets are not negative.
    if (vt != VT_PTR && vt != VT_SAFEARRAY && vt != VT_USERDEFINED && vt != VT_CARRAY)
      return static_cast<int32_t>(0x80000000u | (uint32_t(vt) << 16) | vt);
    int32_t second;
    if (vt == VT_USERDEFINED) {
      second = href_of(t.ref);
    } else if (vt == VT_CARRAY) {
      // The element type in an array description (its bounds are not kept).
      int32_t elem = t.inner ? datatype(*t.inner) : static_cast<int32_t>(0x80000000u | (uint32_t(VT_VARIANT) << 16) | VT_VARIANT);
      Buf& a = seg_[SEG_ARRAYDESC];
      // Taken after the element type is resolved, because a nested array appends to this same
      // segment first.
      second = static_cast<int32_t>(a.size());
      a.i32(elem);
      a.i16(0);
      a.i16(0);
    } else
      second = t.inner ? datatype(*t.inner) : static_cast<int32_t>(0x80000000u | (uint32_t(VT_VARIANT) << 16) | VT_VARIANT);
    // A pointer to VT_I4 gives 0x7FFE001A and 0x80030003. Inner types are resolved before this
    // entry's offset is taken, so an entry refers back to ones already written; equal pairs share
    // one entry.
    int32_t first = static_cast<int32_t>((0x7FFEu << 16) | vt);
    std::vector<int32_t> key{first, second};
    if (auto it = typedescs_.find(key); it != typedescs_.end()) return it->second;
    Buf& s = seg_[SEG_TYPEDESC];
    int32_t off = static_cast<int32_t>(s.size());
    s.i32(first);
    s.i32(second);
    typedescs_[key] = off;
    return off;
  }

  // Adds 8 for each leading pointer or safe-array level, so a pointer to a pointer to an integer
  // counts 16. The walk stops at the first other type or at a missing inner one.
  static uint32_t decoded_size(const TypeDesc& t) {
    uint32_t n = 0;
    for (const TypeDesc* p = &t; p && (p->vt == VT_PTR || p->vt == VT_SAFEARRAY); p = p->inner.get()) n += 8;
    return n;
  }

  // Returns either the value itself, packed into a negative word, or the offset of a record in the
  // custom-data segment.
  int32_t const_value(const ConstValue& c) {
    bool small_int = (c.vt == VT_I4 || c.vt == VT_INT || c.vt == VT_UI4 || c.vt == VT_UINT || c.vt == VT_I2 ||
                      c.vt == VT_UI2 || c.vt == VT_BOOL || c.vt == VT_UI1 || c.vt == VT_I1) &&
                     c.i >= 0 && c.i < 0x4000000;
    // The value has the low 26 bits and the type the five above them, hence the limit of
    // 0x4000000: VT_I4 with value 5 gives 0x8C000005. Negative values, such as a VT_BOOL of -1, go
    // to a record instead.
    if (small_int) return static_cast<int32_t>(0x80000000u | (uint32_t(c.vt) << 26) | static_cast<uint32_t>(c.i));
    Buf& s = seg_[SEG_CUSTDATA];
    int32_t off = static_cast<int32_t>(s.size());
    // The type takes 2 bytes, so the value after it starts unaligned: a VT_I4 of -1 needs 2 + 4
    // bytes and 2 of padding.
    s.i16(static_cast<int16_t>(c.vt));
    switch (c.vt) {
      case VT_R8: case VT_DATE: s.raw(&c.d, 8); break;
      case VT_R4: { float f = static_cast<float>(c.d); s.raw(&f, 4); break; }
      case VT_I8: case VT_UI8: case VT_CY: s.raw(&c.i, 8); break;
      case VT_BSTR: {
        std::string t = narrow(c.s);
        s.i32(static_cast<int32_t>(t.size()));
        s.raw(t.data(), t.size());
        break;
      }
      default: s.i32(static_cast<int32_t>(c.i)); break;
    }
    s.pad(0x57);
    return off;
  }

  void members(const TypeInfo& ti, Buf& out);
};

// Records are built in a buffer of their own because the block opens with their total size and
// ends with three parallel tables: ids, name offsets and record offsets. Functions come first,
// then variables, under one running index that is also a member's position in the tables.
void Writer::members(const TypeInfo& ti, Buf& out) {
  Buf recs;
  std::vector<int32_t> ids, nameoffs, offsets;
  uint32_t index = 0;
  for (const FuncInfo& f : ti.funcs) {
    // Counted from the first record, past the size word that opens the block.
    offsets.push_back(static_cast<int32_t>(recs.size()));
    ids.push_back(f.memid);
    nameoffs.push_back(name(f.name));
    uint32_t n = static_cast<uint32_t>(f.params.size());
    // The 24 covers the six words from the help context to the help-string context, so adding or
    // dropping one means changing it too. The length shares a word with the index and has to stay
    // below 65536.
    uint32_t len = FUNC_FIXED_BYTES + 24 + n * PARAM_BYTES;
    bool retval = false;
    uint32_t decoded = decoded_size(f.result);
    for (const ParamInfo& p : f.params) {
      retval |= (p.flags & PARAMFLAG_FRETVAL) != 0;
      decoded += decoded_size(p.type);
    }
    recs.i32(static_cast<int32_t>(len | (index << 16)));
    recs.i32(datatype(f.result));
    recs.i32(f.flags);
    recs.i16(f.vtable_offset);
    // With a plain result and two parameters, one a pointer to an integer, this is 52 + 32 + 8 =
    // 92.
    recs.i16(static_cast<int16_t>(52 + 16 * n + decoded));
    // funckind has the low three bits, invkind starts at bit 3 and callconv at bit 8, so values 1,
    // 1 and 4 make 0x409.
    recs.i32(static_cast<int32_t>(f.funckind | (uint32_t(f.invkind) << 3) | (uint32_t(f.callconv) << 8) |
                                  (retval ? FKCCIC_RETVAL : 0)));
    recs.i16(static_cast<int16_t>(n));
    recs.i16(f.params_opt);
    recs.i32(f.helpcontext);
    recs.i32(string(f.doc));
    recs.i32(-1);  // entry
    recs.i32(-1);
    recs.i32(-1);
    recs.i32(0);   // help-string context
    for (const ParamInfo& p : f.params) {
      recs.i32(datatype(p.type));
      recs.i32(p.name.empty() ? -1 : name(p.name));
      recs.i32(p.flags);
    }
    ++index;
  }
  for (const VarInfo& v : ti.vars) {
    offsets.push_back(static_cast<int32_t>(recs.size()));
    ids.push_back(v.memid);
    nameoffs.push_back(name(v.name));
    // The 8 covers the help context and the documentation string at the end of the record.
    uint32_t len = VAR_FIXED_BYTES + 8;
    recs.i32(static_cast<int32_t>(len | (index << 16)));
    recs.i32(datatype(v.type));
    recs.i32(v.flags);
    recs.i16(static_cast<int16_t>(v.varkind));
    recs.i16(36);
    recs.i32(v.varkind == VAR_CONST ? const_value(v.value) : static_cast<int32_t>(v.offset));
    recs.i32(v.helpcontext);
    recs.i32(string(v.doc));
    ++index;
  }
  // Counts the records alone; the tables after them take another 12 bytes per member.
  out.i32(static_cast<int32_t>(recs.size()));
  out.raw(recs.b.data(), recs.size());
  for (int32_t x : ids) out.i32(x);
  for (int32_t x : nameoffs) out.i32(x);
  for (int32_t x : offsets) out.i32(x);
}

std::vector<uint8_t> Writer::run() {
  // Names and GUIDs of the library and of each type first, so that a type
  // is named by its offset.
  int32_t lib_guid = guid(lib_.guid, -2);
  int32_t lib_name = name(lib_.name);
  int32_t lib_doc = string(lib_.doc);
  int32_t lib_help = string(lib_.helpfile);
  int32_t dispatch_href = -1;
  Buf& tis = seg_[SEG_TYPEINFO];
  std::vector<Buf> member_data(lib_.types.size());
  for (size_t i = 0; i < lib_.types.size(); ++i) {
    const TypeInfo& ti = lib_.types[i];
    // Has to agree with what href_of computes for a local type, since other types may already have
    // stored that value.
    int32_t href = static_cast<int32_t>(i * TYPEINFO_BYTES);
    int32_t tguid = guid(ti.guid, href);
    int32_t tname = name(ti.name, href);
    int32_t tdoc = string(ti.doc);
    int32_t datatype1 = -1, datatype2 = 0;
    int16_t impls = 0;
    if (ti.kind == TKIND_COCLASS) {
      Buf& refs = seg_[SEG_REFTAB];
      // Each entry's last word links to the next one and is patched once that offset is known. In
      // an empty segment three interfaces land at 0, 16 and 32, with links 16, 32 and -1.
      int32_t prev = -1;
      for (const ImplType& it : ti.impls) {
        int32_t off = static_cast<int32_t>(refs.size());
        refs.i32(href_of(it.ref));
        refs.i32(it.flags);
        refs.i32(-1);
        refs.i32(-1);
        if (prev >= 0) refs.put32(static_cast<uint32_t>(prev) + 12, off);
        if (datatype1 == -1) datatype1 = off;
        prev = off;
        ++impls;
      }
    } else if (ti.kind == TKIND_ALIAS) {
      datatype1 = datatype(ti.alias);
    } else if (ti.kind == TKIND_DISPATCH || ti.kind == TKIND_INTERFACE) {
      // One base is recorded, the first. An interface keeps it in its own record, while the first
      // dispatch type to resolve one supplies the href in the file header.
      if (!ti.impls.empty()) {
        int32_t base = href_of(ti.impls[0].ref);
        impls = 1;
        if (ti.kind == TKIND_DISPATCH)
          dispatch_href = dispatch_href == -1 ? base : dispatch_href;
        else
          datatype1 = base;
        datatype2 = ti.kind == TKIND_DISPATCH ? (7 << 16) | 1 : 1;
      }
    }
    uint32_t nf = static_cast<uint32_t>(ti.funcs.size()), nv = static_cast<uint32_t>(ti.vars.size());
    // A type with no members keeps an empty block, and its member offset then equals the position
    // of the next block.
    if (nf + nv) members(ti, member_data[i]);
    uint32_t n = nf + nv;
    tis.i32(static_cast<int32_t>(ti.kind | (uint32_t(ti.align) << 11)));
    tis.i32(0);  // member offset, set below
    tis.i32(static_cast<int32_t>(n * 0x40));
    tis.i32(n ? static_cast<int32_t>((n - 1) * 0x38) : -1);
    tis.i32(3);
    tis.i32(0);
    tis.i32(static_cast<int32_t>(nf | (nv << 16)));
    tis.i32(0);
    tis.i32(0);
    tis.i32(0);
    tis.i32(0);
    tis.i32(tguid);
    tis.i32(ti.flags);
    tis.i32(tname);
    tis.i32(static_cast<int32_t>(ti.major | (uint32_t(ti.minor) << 16)));
    tis.i32(tdoc);
    tis.i32(0);
    tis.i32(ti.helpcontext);
    tis.i32(-1);  // custom data
    tis.i16(impls);
    tis.i16(static_cast<int16_t>(ti.vft_size));
    tis.i32(static_cast<int32_t>(ti.size));
    tis.i32(datatype1);
    tis.i32(datatype2);
    tis.i32(0);
    tis.i32(-1);
  }
  // The hash tables become segments after the loop because each guid() or name() call in it may
  // still change a bucket head.
  seg_[SEG_GUIDHASH].raw(guid_hash_, sizeof guid_hash_);
  seg_[SEG_NAMEHASH].raw(name_hash_, sizeof name_hash_);

  uint32_t ntypes = static_cast<uint32_t>(lib_.types.size());
  uint32_t helpdll = 0;
  // HEADER_BYTES has to equal the 21 words written below ahead of the type offsets, or the
  // directory's positions would be off. With 84 header bytes, 2 types and 15 segments the data
  // starts at 84 + 8 + 240 = 332.
  uint32_t data_start = HEADER_BYTES + helpdll + 4 * ntypes + 16 * SEGMENTS;
  uint32_t seg_off[SEGMENTS];
  uint32_t pos = data_start;
  for (uint32_t s = 0; s < SEGMENTS; ++s) {
    seg_off[s] = pos;
    pos += seg_[s].size();
  }
  // Member data follows the segments.
  std::vector<uint32_t> mem_off(ntypes);
  for (uint32_t i = 0; i < ntypes; ++i) {
    mem_off[i] = pos;
    pos += member_data[i].size();
  }
  // The member offset is the second word of a type's record. Patching it in place leaves the
  // segment's size alone, so the positions computed above still hold.
  for (uint32_t i = 0; i < ntypes; ++i) tis.put32(i * TYPEINFO_BYTES + 4, static_cast<int32_t>(mem_off[i]));

  Buf out;
  out.i32(static_cast<int32_t>(MAGIC1));
  out.i32(static_cast<int32_t>(MAGIC2));
  out.i32(lib_guid);
  out.i32(static_cast<int32_t>(lib_.lcid));
  out.i32(static_cast<int32_t>(lib_.lcid));
  out.i32(static_cast<int32_t>(0x40 | SYS_WIN32 | (lib_help != -1 ? 0x10 : 0)));
  out.i32(static_cast<int32_t>(lib_.major | (uint32_t(lib_.minor) << 16)));
  out.i32(lib_.flags);
  out.i32(static_cast<int32_t>(ntypes));
  out.i32(lib_doc);
  out.i32(0);
  out.i32(lib_.helpcontext);
  out.i32(static_cast<int32_t>(name_count_));
  out.i32(static_cast<int32_t>(name_chars_));
  out.i32(lib_name);
  out.i32(lib_help);
  out.i32(-1);
  out.i32(0x20);
  out.i32(0x80);
  out.i32(dispatch_href);
  out.i32(static_cast<int32_t>(seg_[SEG_IMPINFO].size() / IMPINFO_BYTES));
  for (uint32_t i = 0; i < ntypes; ++i) out.i32(static_cast<int32_t>(i * TYPEINFO_BYTES));
  for (uint32_t s = 0; s < SEGMENTS; ++s) {
    bool empty = seg_[s].size() == 0;
    // An empty segment is marked by -1, although the loop above gave it a position.
    out.i32(empty ? -1 : static_cast<int32_t>(seg_off[s]));
    out.i32(static_cast<int32_t>(seg_[s].size()));
    out.i32(-1);
    out.i32(0x0F);
  }
  // Segments and member blocks go out in the order in which their positions were assigned, without
  // gaps, which is what makes those offsets true.
  for (uint32_t s = 0; s < SEGMENTS; ++s) out.raw(seg_[s].b.data(), seg_[s].size());
  for (uint32_t i = 0; i < ntypes; ++i) out.raw(member_data[i].b.data(), member_data[i].size());
  return std::move(out.b);
}

}  // namespace

std::vector<uint8_t> tlb_write(const TypeLib& lib) {
  Writer w(lib);
  return w.run();
}

}  // namespace tv::com
