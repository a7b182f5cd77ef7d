// Reading type libraries into records, finding, listing and unloading them.
#include "com/tlbrec.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "com/registry.h"
#include "com/vtnames.h"
#include "platform/console.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

const Guid kUnknownTypes = {0x2FC63BCB, 0xE45E, 0x4C5F, {0x88, 0xFB, 0x15, 0x1E, 0xC1, 0xEA, 0xB4, 0x57}};
const Guid kStdOle = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// A plain function whose custom data carries one of these two GUIDs is filed as a property get or
// put by read_members.
const Guid kCustomGet = {0x2941FF83, 0x88D8, 0x4F73, {0xB6, 0xA9, 0xBD, 0xF8, 0x71, 0x2D, 0x00, 0x0D}};
const Guid kCustomPut = {0x29533527, 0x3683, 0x4364, {0xAB, 0xC0, 0xDB, 0x1A, 0xDD, 0x82, 0x2F, 0xA2}};

// The standard OLE aliases a reader recognises (their pseudo-types).
struct StandardType {
  const char* name;
  uint16_t code;
  Guid guid;
  // Entries without a GUID are never matched in resolve_ref, and stdole_model writes no alias for
  // them.
  bool has_guid;
};
// stdole_model takes the GUID of IFontDisp from index 5, so inserting or reordering entries has to
// be matched there.
const StandardType kStandardTypes[] = {
    {"OLE_COLOR", VT_COLOR, {0x66504301, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, true},
    {"OLE_HANDLE", VT_HANDLE, {0x66504313, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, true},
    {"OLE_XPOS_PIXELS", VT_COORD, {0x66504302, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, true},
    {"OLE_YPOS_PIXELS", VT_COORD, {0x66504303, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, true},
    {"IPictureDisp", VT_PICTURE, {}, false},
    {"IFontDisp", VT_FONT, {0xBEF6E003, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, true},
};

// The libraries' contents, read from their files (what a cached library
// pointer would give): by GUID and version, with the file and the bytes they
// were read from (none for a library made in memory). A file rewritten under
// the same GUID and version is read again.
struct CachedModel {
  std::shared_ptr<TypeLib> model;
  // An empty path marks a library that was not read from a file; cached_model returns it without
  // looking at the disk.
  std::string path;
  std::vector<uint8_t> bytes;
};
std::map<std::string, CachedModel>& models() {
  static std::map<std::string, CachedModel> m;
  return m;
}
std::string model_key(const Guid& g, int major, int minor) {
  return guid_text(g) + " " + std::to_string(major) + "." + std::to_string(minor);
}

// The file is read in full on every call; what the cache saves is the parsing. The same path with
// the same bytes gives back the same shared model. A file that cannot be read or parsed gives null
// and leaves the cache as it was.
std::shared_ptr<TypeLib> parse_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return nullptr;
  std::streamoff size = f.tellg();
  if (size < 0) return nullptr;
  std::vector<uint8_t> d(static_cast<size_t>(size));
  f.seekg(0);
  if (size && !f.read(reinterpret_cast<char*>(d.data()), size)) return nullptr;
  for (const auto& [key, cached] : models())
    if (cached.path == path && cached.bytes == d) return cached.model;
  auto lib = std::make_shared<TypeLib>();
  if (!tlb_read(d.data(), d.size(), *lib)) return nullptr;
  // Replaces any entry of the same GUID and version. Readings under way keep the older model alive
  // through their own shared pointer.
  models()[model_key(lib->guid, lib->major, lib->minor)] = {lib, path, std::move(d)};
  return lib;
}

// The cached contents of a library, as its file holds them now.
std::shared_ptr<TypeLib> cached_model(const Guid& g, int major, int minor) {
  auto it = models().find(model_key(g, major, minor));
  if (it == models().end()) return nullptr;
  if (it->second.path.empty()) return it->second.model;
  // The path is copied because parse_file may replace the very cache entry that owns the string.
  std::shared_ptr<TypeLib> m = parse_file(std::string(it->second.path));
  // The file may by now hold another library or version, so its identity is compared with the one
  // asked for.
  return m && m->guid == g && m->major == major && m->minor == minor ? m : nullptr;
}

// A GUID fills four data words starting at the given one, and tlib_record_guid copies them back
// the same way.
void put_guid(Ref r, uint32_t at, const Guid& g) { std::memcpy(&rec_data(r, at), &g, 16); }

// record_new takes the total number of words before the number of slots: a library with 6 slots
// and 11 data words asks for 17 and 6.
Ref tlb_new_record(uint32_t code, uint32_t slots, uint32_t data) { return record_new(code, slots + data, slots); }

// Appends rec (its reference taken over) to the chain in slot k of holder.
void chain_append(Ref holder, uint32_t k, Ref rec) {
  // Walks by the address of the link word, so an empty chain and a long one end in the same store.
  // That address points into the workspace, so nothing may be allocated during the walk.
  uint32_t* link = &rec_slot(holder, k);
  while (*link) link = &W(*link, 3);
  *link = rec;
}

Ref chars16(const std::u16string& s) {
  Ref p = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(pocket_data_as<char>(p), s.data(), 2 * s.size());
  return p;
}

Ref find_on_chain(Ref first, const Guid& g) {
  for (Ref r = first; r; r = W(r, 3))
    if (std::memcmp(&rec_data(r, 0), &g, 16) == 0) return r;
  return 0;
}

class LibReading;

// A member's parameters as read: the parameter and its extra flags, in a
// fixed buffer unless there are many.
class ParamList {
 public:
  // The storage is chosen once, here, and push does not check for room, so most must be at least
  // the number of later pushes. An empty heap_ is what tells the other methods to use the fixed
  // arrays.
  explicit ParamList(size_t most) {
    if (most > kInline) {
      heap_.resize(most);
      heap_extra_.resize(most);
    }
  }
  uint32_t size() const { return n_; }
  void push(const ParamInfo* p, uint16_t extra) {
    ptrs()[n_] = p;
    extras()[n_] = extra;
    ++n_;
  }
  const ParamInfo* at(uint32_t k) const { return heap_.empty() ? fixed_[k] : heap_[k]; }
  void set(uint32_t k, const ParamInfo* p) { ptrs()[k] = p; }
  uint16_t extra(uint32_t k) const { return heap_.empty() ? fixed_extra_[k] : heap_extra_[k]; }

 private:
  static constexpr size_t kInline = 96;
  const ParamInfo** ptrs() { return heap_.empty() ? fixed_ : heap_.data(); }
  uint16_t* extras() { return heap_.empty() ? fixed_extra_ : heap_extra_.data(); }
  // Not initialised: only the entries below size() have a meaning.
  const ParamInfo* fixed_[kInline];
  uint16_t fixed_extra_[kInline];
  std::vector<const ParamInfo*> heap_;
  std::vector<uint16_t> heap_extra_;
  uint32_t n_ = 0;
};

// One library's reading: its record held, its model at hand.
class LibReading {
 public:
  LibReading(std::shared_ptr<TypeLib> model, uint32_t mode) : model_(std::move(model)), mode_(mode), roots_(3) {}
  Ref lib() const { return roots_.get(0); }
  Ref read(const std::string& title);
  // The interface record of type index ti, made (shallow) or read (deep).
  Ref read_interface(int32_t ti, Ref coclass_holder_unused, int32_t impl_flags, uint32_t mode, int32_t coclass);

 private:
  // Shared ownership keeps the references into its types valid during the reading, even if reading
  // another library replaces the cache entry.
  std::shared_ptr<TypeLib> model_;
  uint32_t mode_;
  LocalRoots roots_;  // 0 the library, 1 the table being filled, 2 spare

  void read_enum(int32_t ti);
  void read_coclass(int32_t ti, uint32_t mode);
  void read_members(Ref iface_unused, int32_t ti, int32_t iface_slot_holder);
  uint16_t resolve(const TypeDesc& t, Ref* target, int depth);
  Ref resolve_ref(const TypeRef& r, uint16_t* code);
  Ref other_library_type(const ImportRef& imp, uint16_t* code);
  void fill_member(LocalRoots& h, uint32_t row, const FuncInfo& f, uint8_t kind, uint8_t kind_before);
};

Ref read_library(std::shared_ptr<TypeLib> model, uint32_t mode);

// A library already on the chain is used as it stands, and mode then has no effect.
Ref library_of(std::shared_ptr<TypeLib> model, uint32_t mode) {
  if (Ref l = tlib_find_library(model->guid, model->major, model->minor)) return l;
  return read_library(std::move(model), mode);
}

}  // namespace

namespace {
// Raised when a library is read or unloaded; a caller that kept an earlier value can see from the
// difference that what it looked up may be out of date.
uint32_t g_generation = 1;
}  // namespace

uint32_t tlib_generation() { return g_generation; }
void tlib_changed() { ++g_generation; }

bool is_typelib_pocket(Ref r) {
  if (!is_pocket_ref(r) || pocket_kind(r) != KIND_RECORD) return false;
  uint32_t code = rec_code(r);
  // The library code alone is not enough: the class in the type word must be 5 too. The other
  // type-library records are known by the code range 48 to 55.
  if (code == TLIB_LIBRARY) return tw_record_class(type_word(r)) == 5;
  return code >= 48 && code <= 55;
}

Ref tlib_first_library() {
  Ref r = sysptr(SP_TLIB_CHAIN);
  return is_pocket_ref(r) ? r : 0;
}

// A negative major accepts any version and ignores minor. New libraries go to the front of the
// chain, so the one added last is then found first. The result is borrowed.
Ref tlib_find_library(const Guid& g, int major, int minor) {
  for (Ref l = tlib_first_library(); l; l = W(l, 3))
    if (std::memcmp(&rec_data(l, 0), &g, 16) == 0 &&
        (major < 0 || (static_cast<int>(rec_data(l, 5)) == major && static_cast<int>(rec_data(l, 6)) == minor)))
      return l;
  return 0;
}

// The key has the form TypeLib\{GUID}\2.0\0\win32. tlib_register_file builds the same key, so the
// two must change together. Without an entry the result is an empty string.
std::string tlib_registered_file(const Guid& g, int major, int minor) {
  auto v = reg_get("TypeLib\\" + guid_text(g) + "\\" + std::to_string(major) + "." + std::to_string(minor) + "\\0\\win32");
  return v ? *v : std::string();
}

// Gives only the parsed contents; no record is made and the library chain stays as it is.
std::shared_ptr<const TypeLib> tlib_registered_model(const Guid& g, int major, int minor) {
  const std::string file = tlib_registered_file(g, major, minor);
  return file.empty() ? nullptr : parse_file(file);
}

bool tlib_register_file(const TypeLib& lib, const std::string& path) {
  std::string key = "TypeLib\\" + guid_text(lib.guid) + "\\" + std::to_string(lib.major) + "." + std::to_string(lib.minor);
  std::string title(lib.doc.begin(), lib.doc.end());
  // The path is written only after the title was, and the result is true only when both writes
  // succeeded.
  return reg_set(key, title) && reg_set(key + "\\0\\win32", path);
}

std::u32string tlib_record_name(Ref r) {
  if (!r || rec_slot_count(r) == 0) return U"";
  Ref n = rec_slot(r, 0);
  return is_pocket_ref(n) && kind_is_array(pocket_kind(n)) ? pocket_chars(n) : U"";
}

Guid tlib_record_guid(Ref r, uint32_t first) {
  Guid g;
  std::memcpy(&g, &rec_data(r, first), 16);
  return g;
}

// The names lie one after another, each ended by NUL, with an empty name at the end. In "Add",
// "a", "b" name 2 is reached by moving the start from 0 to 4 to 6. An empty name met on the way
// ends the search, and a result is cut at 256 characters.
std::u32string tlib_name_at(Ref names, uint32_t n) {
  if (!is_pocket_ref(names) || !kind_is_array(pocket_kind(names))) return U"";
  std::u32string all = pocket_chars(names);
  size_t start = 0;
  for (uint32_t k = 0; k < n; ++k) {
    size_t z = all.find(U'\0', start);
    if (z == std::u32string::npos || z == start) return U"";  // the terminating empty name
    start = z + 1;
  }
  size_t z = all.find(U'\0', start);
  return all.substr(start, z == std::u32string::npos ? std::u32string::npos : z - start).substr(0, 256);
}

namespace {

// Makes the library record, fills it in passes and puts it on the chain last. The shallow passes
// create the named records first, so that the types of members read in the later passes find their
// targets.
Ref LibReading::read(const std::string& title) {
  const TypeLib& m = *model_;
  roots_.set(0, tlb_new_record(TLIB_LIBRARY, 6, 11));
  Ref l = lib();
  put_guid(l, 0, m.guid);
  rec_data(l, 4) = 1;
  rec_data(l, 5) = m.major;
  rec_data(l, 6) = m.minor;
  rec_data(l, 7) = m.lcid;
  rec_data(l, 10) = mode_;
  {
    std::u16string t(title.begin(), title.end());
    Ref s = chars16(t);
    rec_slot(lib(), 0) = s;
  }
  // A model that did not come through parse_file is entered without a path; one already cached
  // keeps its path and bytes.
  if (CachedModel& cached = models()[model_key(m.guid, m.major, m.minor)]; cached.model != model_)
    cached = {model_, std::string(), {}};
  if (!(mode_ & READ_LAZY)) {
    int32_t n = static_cast<int32_t>(m.types.size());
    for (int32_t i = 0; i < n; ++i)
      if (m.types[i].kind == TKIND_ENUM) read_enum(i);
    // The co-classes go before the loose dispatch interfaces because they tell which interfaces
    // are event sets. The next pass then finds those on the event chain and makes no second record
    // for them.
    for (int32_t i = 0; i < n; ++i)
      if (m.types[i].kind == TKIND_COCLASS) read_coclass(i, 0);
    for (int32_t i = 0; i < n; ++i)
      if (m.types[i].kind == TKIND_DISPATCH) read_interface(i, 0, 1, mode_, -1);
    // Reads the members now that the records exist, and links each local dispatch or plain
    // interface to the co-class that names it.
    for (int32_t i = 0; i < n; ++i)
      if (m.types[i].kind == TKIND_COCLASS) read_coclass(i, mode_ | READ_MEMBERS);
    // Picks up the dispatch interfaces that no co-class led to; those already read are skipped by
    // their flag.
    for (int32_t i = 0; i < n; ++i)
      if (m.types[i].kind == TKIND_DISPATCH) read_interface(i, 0, 1, mode_ | READ_MEMBERS, -1);
  }
  // On the chain, first.
  Ref lr = lib();
  // The chain gets a reference of its own, because the one in the root goes when this reading
  // ends. The returned ref is borrowed from the chain.
  pocket_ref(lr);
  W(lr, 3) = sysptr(SP_TLIB_CHAIN);
  sysptr(SP_TLIB_CHAIN) = lr;
  rec_data(lr, 9) = 0;
  tlib_changed();
  return lr;
}

void LibReading::read_enum(int32_t ti) {
  const TypeInfo& t = model_->types[static_cast<size_t>(ti)];
  // A zero GUID does not count as a duplicate; otherwise a second enumeration without a GUID would
  // be dropped.
  if (find_on_chain(rec_slot(lib(), 2), t.guid) && !(t.guid == Guid{})) return;
  Ref e = tlb_new_record(TLIB_ENUM, 2, 6);
  put_guid(e, 0, t.guid);
  chain_append(lib(), 2, e);
  // Held through the chain from here on: found again by position.
  uint32_t n = static_cast<uint32_t>(t.vars.size());
  // The enumeration being read is the last on its chain, as nothing else is appended meanwhile. It
  // is looked up again after each allocation instead of being kept in a variable.
  auto enum_rec = [&]() {
    Ref r = rec_slot(lib(), 2);
    while (W(r, 3)) r = W(r, 3);
    return r;
  };
  Ref nm = chars16(t.name);
  rec_slot(enum_rec(), 0) = nm;
  // One row for a constant: name, help string, value. The elements are zeroed at once because the
  // texts and values allocated below come in one by one.
  Ref mat = matrix_alloc(ET_NESTED, n, 3);
  for (uint32_t i = 0; i < 3 * n; ++i) W(pocket_data(mat), i) = 0;
  if (n == 0) {
    Ref ec = shared_empty_char();
    pocket_ref(ec);
    W(pocket_data(mat), 0) = ec;
  }
  rec_slot(enum_rec(), 1) = mat;
  uint16_t last_vt = VT_EMPTY;
  for (uint32_t i = 0; i < n; ++i) {
    const VarInfo& v = t.vars[i];
    Ref a = chars16(v.name);
    W(pocket_data(rec_slot(enum_rec(), 1)), 3 * i) = a;
    Ref b = chars16(v.doc);
    W(pocket_data(rec_slot(enum_rec(), 1)), 3 * i + 1) = b;
    Ref c;
    const ConstValue& cv = v.value;
    switch (v.varkind == VAR_CONST ? cv.vt : uint16_t{VT_EMPTY}) {
      case VT_I2: case VT_I4: case VT_INT: case VT_UINT: case VT_I1: case VT_UI1: case VT_UI2:
        c = scalar_int(static_cast<int32_t>(cv.i));
        break;
      // Values above 2147483647 wrap into the negative range: 0xFFFFFFFF is stored as -1.
      case VT_UI4: c = scalar_int(static_cast<int32_t>(static_cast<uint32_t>(cv.i))); break;
      case VT_R4: case VT_R8: c = scalar_float(cv.d); break;
      // True is stored as 1 whatever nonzero value the library has. The shared scalars are not
      // new, so a reference is added for the matrix.
      case VT_BOOL: c = cv.i ? shared_one() : shared_zero(); pocket_ref(c); break;
      default: c = shared_empty_num(); pocket_ref(c); break;
    }
    W(pocket_data(rec_slot(enum_rec(), 1)), 3 * i + 2) = c;
    // The last constant's type ends up standing for the whole enumeration; with no constants it
    // stays VT_EMPTY.
    last_vt = cv.vt;
  }
  rec_data(enum_rec(), 5) = last_vt;
}

// Called twice for a library that is read in full: mode 0 makes the co-class and the bare records
// of its interfaces, and the call with READ_MEMBERS finds them by GUID and fills and links them.
void LibReading::read_coclass(int32_t ti, uint32_t mode) {
  const TypeInfo& t = model_->types[static_cast<size_t>(ti)];
  if (!find_on_chain(rec_slot(lib(), 3), t.guid)) {
    Ref k = tlb_new_record(TLIB_COCLASS, 3, 5);
    put_guid(k, 0, t.guid);
    chain_append(lib(), 3, k);
    Ref nm = chars16(t.name);
    // The name is allocated first and the co-class found again by GUID, since k may no longer be
    // valid by then.
    rec_slot(find_on_chain(rec_slot(lib(), 3), t.guid), 0) = nm;
  }
  for (const ImplType& it : t.impls) {
    if (it.ref.local < 0) continue;  // a type of another library: left out
    const TypeInfo& r = model_->types[static_cast<size_t>(it.ref.local)];
    if (r.kind == TKIND_DISPATCH || r.kind == TKIND_INTERFACE) read_interface(it.ref.local, 0, it.flags, mode, ti);
  }
}

// A shallow call returns the existing record or makes one with GUID and name. A deep call needs
// that record, returns 0 without it, reads the members once and links the interface to the
// co-class, if one is given.
Ref LibReading::read_interface(int32_t ti, Ref, int32_t flags, uint32_t mode, int32_t coclass) {
  const TypeInfo& t = model_->types[static_cast<size_t>(ti)];
  bool event_set = flags & IMPLTYPEFLAG_FSOURCE;
  bool deep = (mode & READ_MEMBERS) && !(mode & READ_LAZY);
  Ref rec = event_set ? find_on_chain(rec_slot(lib(), 4), t.guid) : find_on_chain(rec_slot(lib(), 1), t.guid);
  // An interface already known as an event set stays one even when it is asked for as a plain
  // interface, so it does not end up on both chains.
  if (!rec && !event_set && (rec = find_on_chain(rec_slot(lib(), 4), t.guid))) event_set = true;
  if (!deep) {
    if (rec) return rec;
    Ref r = tlb_new_record(event_set ? TLIB_EVENTSET : TLIB_INTERFACE, 7, 6);
    put_guid(r, 0, t.guid);
    chain_append(lib(), event_set ? 4 : 1, r);
    Ref nm = chars16(t.name);
    Ref found = find_on_chain(rec_slot(lib(), event_set ? 4 : 1), t.guid);
    rec_slot(found, 0) = nm;
    return found;
  }
  if (!rec) return 0;
  uint32_t chain = event_set ? 4 : 1;
  // Members are read once; every co-class naming the interface links it.
  if (!(rec_data(rec, 5) & 1)) {
    // Marked before the members are read: a member's type can lead back to this interface through
    // resolve_ref, and the mark stops that from starting the reading over.
    rec_data(rec, 5) |= 1;
    // An event set counts as 2 whatever else is flagged, so a default source (1 + 2 = 3) passes
    // the test below. A restricted interface (4) gets no members.
    int32_t f = event_set ? 2 : flags;
    if ((f & 7) <= 2) read_members(0, ti, static_cast<int32_t>(chain));
  }
  if (coclass >= 0) {
    Ref k = find_on_chain(rec_slot(lib(), 3), model_->types[static_cast<size_t>(coclass)].guid);
    if (k) {
      Ref link = tlb_new_record(TLIB_LINK, 1, 0);
      // Both the interface and the co-class are found again after the link record was allocated.
      // The link owns a reference to its target and goes into slot 2 of the co-class for event
      // sets, slot 1 for interfaces.
      Ref target = find_on_chain(rec_slot(lib(), chain), t.guid);
      pocket_ref(target);
      rec_slot(link, 0) = target;
      chain_append(find_on_chain(rec_slot(lib(), 3), model_->types[static_cast<size_t>(coclass)].guid),
                   event_set ? 2 : 1, link);
    }
  }
  return find_on_chain(rec_slot(lib(), chain), t.guid);
}

// The members of an interface seen through IDispatch: a virtual function of
// a dual interface returns its retval parameter, without the HRESULT.
FuncInfo dispatch_view(const FuncInfo& f) {
  // HRESULT Sum(a, retval long*) becomes a function of one parameter that returns a long. Without
  // a return-value parameter the result is VT_VOID. Dispatch functions and those with another
  // result are returned unchanged.
  if (f.funckind == FUNC_DISPATCH || f.result.vt != VT_HRESULT) return f;
  FuncInfo d = f;
  d.result = TypeDesc{};
  d.result.vt = VT_VOID;
  if (!d.params.empty() && (d.params.back().flags & PARAMFLAG_FRETVAL)) {
    const TypeDesc& p = d.params.back().type;
    d.result = p.vt == VT_PTR && p.inner ? *p.inner : p;
    // Removed only after the copy above, because p refers into this element.
    d.params.pop_back();
  }
  return d;
}

// Files the type's variables as dispatch properties and its functions in up to four tables by
// kind. The interface and the table being filled stay in roots, because resolving a type can
// allocate and can even read another library.
void LibReading::read_members(Ref, int32_t ti, int32_t chain) {
  const TypeInfo& t = model_->types[static_cast<size_t>(ti)];
  Guid g = t.guid;
  // The interface record, found once and held.
  LocalRoots h(2);
  {
    Ref found = find_on_chain(rec_slot(lib(), static_cast<uint32_t>(chain)), g);
    if (found) pocket_ref(found);
    h.set(1, found);
  }
  auto iface = [&]() { return h.get(1); };
  // Dispatch properties.
  uint32_t nv = static_cast<uint32_t>(t.vars.size());
  if (nv) {
    Ref tab = tlb_new_record(TLIB_MEMBERS, 3 * nv, 2 * nv);
    rec_slot(iface(), IF_PROPS) = tab;
    h.hold(0, tab);
    for (uint32_t i = 0; i < nv; ++i) {
      const VarInfo& v = t.vars[i];
      std::u16string names = v.name;
      // Two NULs: one ends the name, the other is the empty name that ends the list.
      names.push_back(0);
      names.push_back(0);
      Ref nm = chars16(names);
      rec_slot(h.get(0), 3 * i + 2) = nm;
      rec_data(h.get(0), 2 * i) = static_cast<uint32_t>(v.memid);
      // The upper half is a function's position in the type; 0xFFFF stands for none, since a
      // property comes from a variable.
      rec_data(h.get(0), 2 * i + 1) = 0xFFFF0000u;
      Ref tr = tlb_new_record(TLIB_TYPES, 1, 1);
      // Stored in the table before the type is resolved, so that the table owns it meanwhile; it
      // is then fetched again through the root.
      rec_slot(h.get(0), 3 * i + 1) = tr;
      Ref target = 0;
      uint16_t code = resolve(v.type, &target, 0);
      Ref trn = rec_slot(h.get(0), 3 * i + 1);
      rec_data(trn, 0) = code;
      if (target) {
        pocket_ref(target);
        rec_slot(trn, 0) = target;
      }
    }
  }
  // Functions by invocation kind, after the custom-data rule; restricted
  // ones neither counted nor kept. Only a dual interface's functions are
  // copied (seen through IDispatch); the others are read where they are.
  struct Kept {
    const FuncInfo* f;
    uint8_t kind, before;
    int32_t index;
  };
  std::vector<FuncInfo> views;
  views.reserve(t.funcs.size());  // the pointers into it stay valid
  std::vector<Kept> fs;
  fs.reserve(t.funcs.size());
  for (size_t i = 0; i < t.funcs.size(); ++i) {
    const FuncInfo* f = &t.funcs[i];
    if (f->funckind != FUNC_DISPATCH && f->result.vt == VT_HRESULT) {
      views.push_back(dispatch_view(*f));
      f = &views.back();
    }
    uint8_t kind = f->invkind;
    // Only plain functions can be reclassified, and the first matching custom entry decides.
    if (f->invkind == INVOKE_FUNC)
      for (const CustomData& c : f->custom)
        if (c.value.vt != VT_EMPTY && (c.guid == kCustomGet || c.guid == kCustomPut)) {
          kind = c.guid == kCustomGet ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT;
          break;
        }
    if (f->flags & FUNCFLAG_FRESTRICTED) continue;
    // The index is the position among all of the type's functions, so skipped restricted ones
    // leave gaps in the numbers.
    fs.push_back({f, kind, f->invkind, static_cast<int32_t>(i)});
  }
  static constexpr std::pair<uint8_t, uint32_t> kKinds[] = {
      {INVOKE_FUNC, IF_METHODS}, {INVOKE_PROPERTYGET, IF_GETS}, {INVOKE_PROPERTYPUT, IF_PUTS}, {INVOKE_PROPERTYPUTREF, IF_PUTREFS}};
  for (auto [kind, slot] : kKinds) {
    uint32_t n = 0;
    // Counted beforehand because a table is made at its exact size; a kind without members gets no
    // table.
    for (const Kept& k : fs) n += k.kind == kind;
    if (!n) continue;
    Ref tab = tlb_new_record(TLIB_MEMBERS, 3 * n, 2 * n);
    rec_slot(iface(), slot) = tab;
    h.hold(0, tab);
    uint32_t row = 0;
    for (const Kept& k : fs) {
      if (k.kind != kind) continue;
      fill_member(h, row, *k.f, k.kind, k.before);
      // Must follow fill_member, which assigns the whole word; this adds the function index in the
      // upper half, so index 5 adds 0x00050000.
      rec_data(h.get(0), 2 * row + 1) |= static_cast<uint32_t>(k.index & 0xFFFF) << 16;
      ++row;
    }
  }
}

// Writes one row: DISPID and flags in the data words, then names, result type and parameter types
// in the slots. New records go into the rooted table first and are fetched from there after each
// resolve.
void LibReading::fill_member(LocalRoots& h, uint32_t row, const FuncInfo& f, uint8_t kind, uint8_t kind_before) {
  // Parameters: LCID ones dropped; a variable argument list gives its last
  // parameter and 32 more as optional VARIANTs. Kept as pointers, so a large
  // library is read without copying each parameter. (Locals: resolving a
  // type may read another library, which comes back here.)
  static const ParamInfo kVararg = [] {
    ParamInfo v;
    v.type.vt = VT_VARIANT;
    v.flags = PARAMFLAG_FIN | PARAMFLAG_FOPT;
    return v;
  }();
  // Up to 64 parameters (and a variable list's 32 more) on the stack; more on the heap.
  ParamList ps(f.params.size() + 32);
  for (const ParamInfo& p : f.params)
    if (!(p.flags & PARAMFLAG_FLCID)) ps.push(&p, 0);
  const std::u16string* vararg_name = nullptr;
  // A count of -1 means a variable argument list. Two parameters become 34: the first, the list's
  // own replaced by an optional VARIANT, and 32 more marked with 0x8000.
  if (f.params_opt == -1 && ps.size()) {
    vararg_name = &ps.at(ps.size() - 1)->name;
    ps.set(ps.size() - 1, &kVararg);
    for (int k = 0; k < 32; ++k) ps.push(&kVararg, 0x8000);
  }
  uint32_t n = ps.size();
  uint32_t opt = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (ps.at(k)->flags & PARAMFLAG_FOPT) {
      // All from the first optional parameter to the end count as optional: with n = 4 and the
      // first at k = 2, opt is 2. The declared count is used only when no parameter is flagged.
      opt = n - k;
      break;
    }
  if (!opt && f.params_opt > 0) opt = static_cast<uint32_t>(f.params_opt);
  rec_data(h.get(0), 2 * row) = static_cast<uint32_t>(f.memid);
  // The low byte holds the optional count; 0x200 records that custom data changed the member's
  // kind.
  rec_data(h.get(0), 2 * row + 1) = (opt & 0xFF) | (kind != kind_before ? 0x200u : 0u);
  // Names: the function's, then each parameter's, each ended by NUL, and a
  // NUL; written straight into the character vector.
  // The list's first stands for the variable list and keeps its name.
  auto param_name = [&](uint32_t k) -> const std::u16string* {
    if (ps.at(k) != &kVararg) return &ps.at(k)->name;
    return vararg_name && k + 33 == n ? vararg_name : nullptr;
  };
  // One NUL for the function's name, n for the parameters and one at the end. "Add" with "a" and
  // "b" needs 3 + 2 + 2 here and 1 + 1 below, 9 in all.
  size_t total = f.name.size() + n + 2;
  for (uint32_t k = 0; k < n; ++k)
    if (const std::u16string* s = param_name(k)) total += s->size();
  Ref nm = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(total));
  {
    // A raw pointer into the workspace, so nothing may be allocated until the last NUL is written.
    char16_t* out = pocket_data_as<char16_t>(nm);
    auto put = [&out](const std::u16string& s) {
      if (!s.empty()) std::memcpy(out, s.data(), 2 * s.size());
      out += s.size();
      *out++ = 0;
    };
    put(f.name);
    for (uint32_t k = 0; k < n; ++k) {
      if (const std::u16string* s = param_name(k)) put(*s);
      else *out++ = 0;
    }
    *out = 0;
  }
  rec_slot(h.get(0), 3 * row + 2) = nm;
  Ref rt = tlb_new_record(TLIB_TYPES, 1, 1);
  rec_slot(h.get(0), 3 * row + 1) = rt;
  {
    Ref target = 0;
    uint16_t code = resolve(f.result, &target, 0);
    Ref trn = rec_slot(h.get(0), 3 * row + 1);
    rec_data(trn, 0) = code;
    if (target) {
      pocket_ref(target);
      rec_slot(trn, 0) = target;
    }
  }
  // The parameter slot stays empty, which readers of the table take as a count of 0.
  if (!n) return;
  Ref pt = tlb_new_record(TLIB_TYPES, n, n);
  rec_slot(h.get(0), 3 * row) = pt;
  for (uint32_t k = 0; k < n; ++k) {
    Ref target = 0;
    uint16_t code = resolve(ps.at(k)->type, &target, 0);
    Ref prn = rec_slot(h.get(0), 3 * row);
    // The type code goes in the lower half and the parameter flags, with the mark for added
    // variable arguments, in the upper.
    rec_data(prn, k) = code | static_cast<uint32_t>(ps.at(k)->flags | ps.extra(k)) << 16;
    if (target) {
      pocket_ref(target);
      rec_slot(prn, k) = target;
    }
  }
}

// Reduces a type description to one 16-bit code and, for a named type, a borrowed target record.
// The innermost type supplies the base and pointers and arrays add a bit: a pointer to VT_I4 gives
// 0x4003, an array of VT_BSTR 0x2008. Two pointer levels leave the same single bit as one.
uint16_t LibReading::resolve(const TypeDesc& t, Ref* target, int depth) {
  *target = 0;
  if (depth > 16) return VT_UNSUPPORTED;
  if (t.vt == VT_PTR) return static_cast<uint16_t>((t.inner ? resolve(*t.inner, target, depth + 1) : uint16_t{VT_VOID}) | VT_BYREF);
  if (t.vt == VT_SAFEARRAY) return static_cast<uint16_t>((t.inner ? resolve(*t.inner, target, depth + 1) : uint16_t{VT_VARIANT}) | VT_ARRAY);
  if (t.vt != VT_USERDEFINED) return t.vt;
  uint16_t code = VT_USERDEFINED;
  *target = resolve_ref(t.ref, &code);
  return code;
}

// Returns the borrowed record that a reference names, or 0, and sets the code to suit. References
// out of range, and imports in lazy mode, return 0 with the caller's code unchanged.
Ref LibReading::resolve_ref(const TypeRef& r, uint16_t* code) {
  if (r.import >= 0) {
    if (static_cast<size_t>(r.import) >= model_->imports.size() || (mode_ & READ_LAZY)) return 0;
    return other_library_type(model_->imports[static_cast<size_t>(r.import)], code);
  }
  if (r.local < 0 || static_cast<size_t>(r.local) >= model_->types.size()) return 0;
  const TypeInfo& t = model_->types[static_cast<size_t>(r.local)];
  switch (t.kind) {
    case TKIND_ENUM:
      *code = VT_USERDEFINED;
      return find_on_chain(rec_slot(lib(), 2), t.guid);
    case TKIND_RECORD: *code = VT_UNSUPPORTED; return 0;
    case TKIND_DISPATCH: {
      *code = VT_DISPATCH;
      if (Ref i = find_on_chain(rec_slot(lib(), 1), t.guid)) return i;
      if (mode_ & READ_LAZY) return 0;
      // The shallow call has to come first, because the deep one returns 0 for an interface
      // without a record.
      read_interface(r.local, 0, 1, mode_, -1);
      return read_interface(r.local, 0, 1, mode_ | READ_MEMBERS, -1);
    }
    case TKIND_COCLASS:
      *code = VT_COCLASS;
      return find_on_chain(rec_slot(lib(), 3), t.guid);
    case TKIND_ALIAS: {
      // A standard alias is recognised by GUID only when it stands for a plain type, and then
      // yields its pseudo-type without a target.
      if (t.alias.vt != VT_PTR && t.alias.vt != VT_USERDEFINED)
        for (const StandardType& s : kStandardTypes)
          if (s.has_guid && s.guid == t.guid) {
            *code = s.code;
            return 0;
          }
      // Any other alias vanishes from the record: the type behind it is resolved in its place.
      Ref target = 0;
      *code = resolve(t.alias, &target, 1);
      return target;
    }
    default: *code = VT_USERDEFINED; return 0;
  }
}

Ref LibReading::other_library_type(const ImportRef& imp, uint16_t* code) {
  *code = VT_USERDEFINED;
  // The containing library: on the chain, or read through the registry.
  std::shared_ptr<TypeLib> m;
  Ref other = tlib_find_library(imp.lib, imp.major, imp.minor);
  if (!other) {
    // The cache is asked before the registry, so a library that was loaded from a file without
    // being registered can still be found.
    m = cached_model(imp.lib, imp.major, imp.minor);
    if (!m) {
      std::string file = tlib_registered_file(imp.lib, imp.major, imp.minor);
      if (file.empty()) return 0;
      m = parse_file(file);
    }
    if (!m) return 0;
    other = library_of(m, rec_data(lib(), 10) & ~static_cast<uint32_t>(READ_MEMBERS));
    if (!other) return 0;
  }
  // Linked unless it already is.
  bool linked = false;
  for (Ref k = rec_slot(lib(), 5); k; k = W(k, 3)) linked |= rec_slot(k, 0) == other;
  if (!linked) {
    Ref link = tlb_new_record(TLIB_LINK, 1, 0);
    Ref o = tlib_find_library(imp.lib, imp.major, imp.minor);
    // The link counts as a use of the other library, so tlib_delete_library refuses to remove that
    // one while this library links it.
    pocket_ref(o);
    rec_slot(link, 0) = o;
    chain_append(lib(), 5, link);
  }
  other = tlib_find_library(imp.lib, imp.major, imp.minor);
  // The imported type is sought among enumerations, interfaces and co-classes in turn. An
  // enumeration keeps the VT_USERDEFINED set at the start, and so does a type that is not found,
  // but with no target.
  if (Ref e = find_on_chain(rec_slot(other, 2), imp.type)) return e;
  if (Ref i = find_on_chain(rec_slot(other, 1), imp.type)) {
    *code = VT_DISPATCH;
    return i;
  }
  if (Ref k = find_on_chain(rec_slot(other, 3), imp.type)) {
    *code = VT_COCLASS;
    return k;
  }
  return 0;
}

Ref read_library(std::shared_ptr<TypeLib> model, uint32_t mode) {
  std::string title;
  // A title in the registry takes precedence over the library's own description.
  if (auto v = reg_get("TypeLib\\" + guid_text(model->guid) + "\\" + std::to_string(model->major) + "." +
                       std::to_string(model->minor)))
    title = *v;
  else
    title.assign(model->doc.begin(), model->doc.end());
  LibReading r(model, mode);
  return r.read(title);
}

// The OLE Automation library as this system writes it.
TypeLib stdole_model() {
  TypeLib l;
  l.guid = kStdOle;
  l.major = 2;
  l.minor = 0;
  l.name = u"stdole";
  l.doc = u"OLE Automation";
  auto iface = [&](const char16_t* name, Guid g, TypeKind k, std::vector<std::pair<const char16_t*, uint16_t>> fs) {
    TypeInfo t;
    t.kind = k;
    t.guid = g;
    t.name = name;
    // Member ids count up from 0x60000000, starting again for each interface.
    int32_t id = 0x60000000;
    for (auto [fname, result] : fs) {
      FuncInfo f;
      f.memid = id++;
      f.name = fname;
      f.funckind = FUNC_PUREVIRTUAL;
      f.result.vt = result;
      t.funcs.push_back(f);
    }
    // The base is given as type 0, so IUnknown has to be the first type added.
    if (!l.types.empty() && k == TKIND_INTERFACE && std::u16string(name) != u"IUnknown") t.impls.push_back({{0, -1}, 0});
    l.types.push_back(t);
  };
  iface(u"IUnknown", {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, TKIND_INTERFACE,
        {{u"QueryInterface", VT_HRESULT}, {u"AddRef", VT_UI4}, {u"Release", VT_UI4}});
  iface(u"IDispatch", {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, TKIND_INTERFACE,
        {{u"GetTypeInfoCount", VT_HRESULT}, {u"GetTypeInfo", VT_HRESULT}, {u"GetIDsOfNames", VT_HRESULT}, {u"Invoke", VT_HRESULT}});
  iface(u"IEnumVARIANT", {0x00020404, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, TKIND_INTERFACE,
        {{u"Next", VT_HRESULT}, {u"Skip", VT_HRESULT}, {u"Reset", VT_HRESULT}, {u"Clone", VT_HRESULT}});
  iface(u"IFontDisp", kStandardTypes[5].guid, TKIND_DISPATCH, {});
  iface(u"IPictureDisp", {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, TKIND_DISPATCH, {});
  for (const StandardType& s : kStandardTypes) {
    // The font type is passed over here because it was already added above as a dispatch
    // interface.
    if (!s.has_guid || s.code == VT_FONT) continue;
    TypeInfo t;
    t.kind = TKIND_ALIAS;
    t.guid = s.guid;
    t.name = std::u16string(s.name, s.name + std::char_traits<char>::length(s.name));
    t.alias.vt = s.code == VT_COLOR ? VT_UI4 : s.code == VT_HANDLE ? VT_INT : VT_I4;
    l.types.push_back(t);
  }
  return l;
}

}  // namespace

// Made on first use and found by its GUID and version 1.0 afterwards. The chain takes over the
// only reference, so the caller gets a borrowed one.
Ref tlib_unknown_types() {
  if (Ref l = tlib_find_library(kUnknownTypes, 1, 0)) return l;
  LocalRoots r(1);
  r.set(0, tlb_new_record(TLIB_LIBRARY, 6, 11));
  put_guid(r.get(0), 0, kUnknownTypes);
  rec_data(r.get(0), 4) = 1;
  rec_data(r.get(0), 5) = 1;
  Ref t = chars16(u"Unknown Types");
  rec_slot(r.get(0), 0) = t;
  Ref lr = r.take(0);
  W(lr, 3) = sysptr(SP_TLIB_CHAIN);
  sysptr(SP_TLIB_CHAIN) = lr;
  return lr;
}

// Makes sure that the OLE Automation library is on the chain, but returns the "Unknown Types"
// library. A registered file is preferred; failing that, the built-in model is used, whether or
// not it could be written to disk.
Ref tlib_load_stdole() {
  if (!tlib_find_library(kStdOle, 2, 0)) {
    std::shared_ptr<TypeLib> m;
    std::string file = tlib_registered_file(kStdOle, 2, 0);
    if (!file.empty()) m = parse_file(file);
    if (!m) {
      // Written at first need beside the registry, and registered.
      m = std::make_shared<TypeLib>(stdole_model());
      std::string dir = registry_path();
      if (!dir.empty()) {
        std::string path = dir.substr(0, dir.rfind('/')) + "/stdole2.tlb";
        std::vector<uint8_t> bytes = tlb_write(*m);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closed before the state is tested, so that errors while flushing show too; the file is
        // registered only if everything was written.
        out.close();
        if (out) tlib_register_file(*m, path);
      }
    }
    read_library(m, READ_QUIET);
  }
  return tlib_unknown_types();
}

Ref tlib_load_file(const std::string& path, uint32_t mode) {
  std::shared_ptr<TypeLib> m = parse_file(path);
  if (!m) return 0;
  // The OLE Automation library is brought in before any other, and the test keeps it from being
  // loaded on its own account. The returned ref is borrowed from the chain.
  if (!(m->guid == kStdOle)) tlib_load_stdole();
  return library_of(m, mode);
}

Ref tlib_find_interface_by_name(Ref lib, const std::u32string& name, bool event_set) {
  for (Ref r = rec_slot(lib, event_set ? 4 : 1); r; r = W(r, 3))
    if (tlib_record_name(r) == name) return r;
  return 0;
}

// Compares over the shorter length with ASCII case ignored, so "col" finds "Colours". Searches
// this library's own chain and not the ones it links; the first agreement wins.
Ref tlib_find_enum_by_name(Ref lib, const std::u32string& name) {
  auto lower = [](std::u32string s) {
    for (char32_t& c : s)
      if (c >= 'A' && c <= 'Z') c += 32;
    return s;
  };
  std::u32string want = lower(name);
  for (Ref r = rec_slot(lib, 2); r; r = W(r, 3)) {
    std::u32string n = lower(tlib_record_name(r));
    size_t k = std::min(n.size(), want.size());
    if (n.compare(0, k, want, 0, k) == 0) return r;
  }
  return 0;
}

namespace {

// Removes from the chain in word *link every link record naming target.
void unlink_links_to(uint32_t* link, Ref target) {
  while (*link) {
    Ref k = *link;
    if (rec_slot(k, 0) == target) {
      *link = W(k, 3);
      // The record is taken out of the chain and its next word cleared before the release. The
      // link pointer stays put, as it already names the following record.
      W(k, 3) = 0;
      pocket_release(k);
    } else {
      link = &W(k, 3);
    }
  }
}

// Member types can refer to each other in a circle, such as two interfaces returning one another,
// and reference counts alone would never free those. Emptying the parameter and result targets
// first breaks the circles.
void clear_type_references(Ref chain) {
  for (Ref i = chain; i; i = W(i, 3))
    for (uint32_t s = IF_PROPS; s <= IF_METHODS; ++s) {
      Ref tab = rec_slot(i, s);
      if (!is_pocket_ref(tab)) continue;
      uint32_t members = rec_slot_count(tab) / 3;
      for (uint32_t m = 0; m < members; ++m)
        for (uint32_t part = 0; part < 2; ++part) {
          Ref tr = rec_slot(tab, 3 * m + part);
          if (!is_pocket_ref(tr)) continue;
          // Slot k lies 5 + k words into the record, four bytes each: slot 2 is at byte offset 28.
          for (uint32_t k = 0; k < rec_slot_count(tr); ++k) release_word(tr + 4 * (5 + k));
        }
    }
}

}  // namespace

// Takes a library off the chain together with those that only it kept in use. The work list holds
// GUIDs and versions instead of refs, so an entry stays usable after records are released; one no
// longer found is skipped.
void tlib_unload(Ref first) {
  tlib_changed();
  // A work list of libraries, held by the chain until each is cut off.
  std::vector<Guid> work;
  std::vector<std::pair<uint32_t, uint32_t>> versions;
  work.push_back(tlib_record_guid(first));
  versions.emplace_back(rec_data(first, 5), rec_data(first, 6));
  while (!work.empty()) {
    Guid g = work.back();
    auto [major, minor] = versions.back();
    work.pop_back();
    versions.pop_back();
    Ref lib = tlib_find_library(g, static_cast<int>(major), static_cast<int>(minor));
    if (!lib) continue;
    // Links from the other libraries are removed first, because each of them holds a reference
    // that would keep this library alive.
    for (Ref other = tlib_first_library(); other; other = W(other, 3))
      if (other != lib) unlink_links_to(&rec_slot(other, 5), lib);
    clear_type_references(rec_slot(lib, 1));
    clear_type_references(rec_slot(lib, 4));
    while (Ref k = rec_slot(lib, 5)) {
      // The next link is stored in the library before the current one is released, and the linked
      // library is read from it while it still exists.
      rec_slot(lib, 5) = W(k, 3);
      W(k, 3) = 0;
      Ref linked = rec_slot(k, 0);
      pocket_release(k);
      // With the link gone, a count of 1 means that only the chain still holds the linked library,
      // so it is unloaded as well.
      if (is_pocket_ref(linked) && ref_count(linked) == 1) {
        work.push_back(tlib_record_guid(linked));
        versions.emplace_back(rec_data(linked, 5), rec_data(linked, 6));
      }
    }
    uint32_t* link = &sysptr(SP_TLIB_CHAIN);
    while (*link && *link != lib) link = &W(*link, 3);
    if (*link == lib) {
      *link = W(lib, 3);
      W(lib, 3) = 0;
      pocket_release(lib);
    }
  }
}

Ref tlib_list_libraries() {
  uint32_t n = 0;
  for (Ref l = tlib_first_library(); l; l = W(l, 3)) ++n;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(r.get(0)), i) = 0;
  // Pair i: the title of the i-th library (none: empty) and its GUID.
  auto pair_of = [](int64_t i) {
    std::string guid;
    auto nth = [i]() {
      Ref l = tlib_first_library();
      for (int64_t k = 0; k < i && l; ++k) l = W(l, 3);
      return l;
    };
    if (i >= 0) guid = guid_text(tlib_record_guid(nth()));
    LocalRoots p(1);
    p.set(0, pocket_alloc(ET_NESTED, 1, 2));
    W(pocket_data(p.get(0)), 0) = 0;
    W(pocket_data(p.get(0)), 1) = 0;
    Ref t;
    if (i >= 0 && is_pocket_ref(rec_slot(nth(), 0))) {
      t = rec_slot(nth(), 0);
      // The title is shared with the library's record, so the pair needs a reference of its own.
      pocket_ref(t);
    } else {
      t = text_vector(u"");
    }
    W(pocket_data(p.get(0)), 0) = t;
    Ref g = text_vector(std::u16string(guid.begin(), guid.end()));
    W(pocket_data(p.get(0)), 1) = g;
    return p.take(0);
  };
  if (n == 0) {
    Ref e = pair_of(-1);
    W(pocket_data(r.get(0)), 0) = e;
    return r.take(0);
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref p = pair_of(i);
    W(pocket_data(r.get(0)), i) = p;
  }
  return r.take(0);
}

// A text starting with a brace is read as a GUID and matches any version; other text must equal
// the title exactly. Returns -1 when nothing is found, 0 when the library is in use, 1 when it was
// unloaded.
int tlib_delete_library(const std::u32string& text) {
  Ref found = 0;
  if (!text.empty() && text[0] == '{') {
    Guid g;
    if (guid_parse(text, g)) found = tlib_find_library(g, -1, 0);
  } else {
    for (Ref l = tlib_first_library(); l && !found; l = W(l, 3))
      if (tlib_record_name(l) == text) found = l;
  }
  if (!found) return -1;
  // The chain accounts for one reference; more means that a link from another library or some
  // other holder still needs it.
  if (ref_count(found) > 1) return 0;
  tlib_unload(found);
  return 1;
}

}  // namespace tv::com
