// Compound-file storages (see storage.h).
#include "com/storage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "com/axexport.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/service.h"

namespace tv::com {

const Guid IID_IStorage_ = {0x0000000B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace storage_detail {

// The element limit counts the whole tree when a file is read, but a single storage when an
// element is created. Depth is checked on reading, with the top at 0, so level 32 is still
// accepted.
constexpr size_t kMaxElements = 4096, kMaxDepth = 32;
// 64 MiB for one stream, applied both when reading a file and when a client writes, seeks or sets
// a size; 256 MiB for the streams of a file together.
constexpr uint64_t kMaxStream = 64ull << 20, kMaxTotal = 256ull << 20;

// One element of the tree: a storage uses kids and clsid, a stream uses bytes. Open streams and
// storages share the node, so a change through one is seen at once by the others on it.
struct Node {
  bool dir = false;
  std::vector<uint8_t> bytes;
  std::map<std::u16string, std::shared_ptr<Node>> kids;
  Guid clsid{};
};
struct Root {
  std::string path;  // empty: the storage lives in memory
  // Each storage or stream opened from the tree shares this root, so the tree outlives the release
  // of the storage it came from. Nodes do not point back to the root, which leaves no reference
  // cycle.
  std::shared_ptr<Node> top;
};

// ---- libgsf, opened at the first need

struct Gsf {
  // Set at the very end of loading, when the required functions have been found. Callers test it
  // before using a pointer.
  bool ok = false;
  void* (*input_memory_new)(const uint8_t*, int64_t, int);
  void* (*infile_msole_new)(void*, void**);
  int (*num_children)(void*);
  const char* (*name_by_index)(void*, int);
  void* (*child_by_index)(void*, int);
  int64_t (*input_size)(void*);
  const uint8_t* (*input_read)(void*, size_t, uint8_t*);
  void* (*output_memory_new)();
  void* (*outfile_msole_new)(void*);
  void* (*new_child)(void*, const char*, int);
  int (*output_write)(void*, size_t, const uint8_t*);
  int (*output_close)(void*);
  const uint8_t* (*memory_bytes)(void*);
  int64_t (*output_size)(void*);
  void (*unref)(void*);
  void (*error_free)(void*);
  // Without these two the library still serves; class identifiers are then neither read from a
  // file nor written to one.
  int (*in_class_id)(void*, uint8_t*);        // optional
  int (*out_class_id)(void*, const uint8_t*);  // optional
};

const Gsf& gsf() {
  static Gsf g;
  static std::once_flag once;
  // The library is tried once per process. A failed load is not repeated, and ok stays false.
  std::call_once(once, [] {
    std::string why;
    void* lib = platform::dl_open("libgsf-1.so.114", &why);
    if (!lib) return;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::dl_symbol(lib, name));
      return fn != nullptr;
    };
    // The chain stops at the first missing function, leaving the later pointers null, which is why
    // ok must be tested before a call.
    bool ok = get(g.input_memory_new, "gsf_input_memory_new") && get(g.infile_msole_new, "gsf_infile_msole_new") &&
              get(g.num_children, "gsf_infile_num_children") && get(g.name_by_index, "gsf_infile_name_by_index") &&
              get(g.child_by_index, "gsf_infile_child_by_index") && get(g.input_size, "gsf_input_size") &&
              get(g.input_read, "gsf_input_read") && get(g.output_memory_new, "gsf_output_memory_new") &&
              get(g.outfile_msole_new, "gsf_outfile_msole_new") && get(g.new_child, "gsf_outfile_new_child") &&
              get(g.output_write, "gsf_output_write") && get(g.output_close, "gsf_output_close") &&
              get(g.memory_bytes, "gsf_output_memory_get_bytes") && get(g.output_size, "gsf_output_size") &&
              get(g.unref, "g_object_unref") && get(g.error_free, "g_error_free");
    get(g.in_class_id, "gsf_infile_msole_get_class_id");
    get(g.out_class_id, "gsf_outfile_msole_set_class_id");
    g.ok = ok;
  });
  return g;
}

// ---- names

bool name_ok(const char16_t* name, std::u16string* out) {
  if (!name) return false;
  std::u16string s;
  for (; *name; ++name) {
    // The length is tested before a character is added, so exactly kStorageNameMax characters pass
    // and one more fails. The four characters refused are those compound files do not allow in
    // names.
    if (s.size() >= kStorageNameMax || *name == u'/' || *name == u'\\' || *name == u':' || *name == u'!') return false;
    s.push_back(*name);
  }
  // The result is stored only for a valid name; on failure the caller's string is untouched.
  if (s.empty()) return false;
  *out = std::move(s);
  return true;
}
std::string utf8_name(const std::u16string& s) { return platform::utf16_to_utf8(s.c_str()); }
std::u16string wide_name(const char* s) {
  char16_t buf[64];
  platform::utf8_to_utf16(buf, 64, s);
  return buf;
}

// ---- reading a compound file into a tree

struct ReadState {
  size_t elements = 0;
  uint64_t total = 0;
};

// Fills the node from an open directory, calling itself for nested ones. On failure the node may
// be partly filled, and tree_of_bytes then drops the whole tree.
bool read_dir(const Gsf& g, void* in, Node& into, size_t depth, ReadState& st) {
  if (depth > kMaxDepth) return false;
  const int n = g.num_children(in);
  for (int i = 0; i < n; ++i) {
    // The counter is shared through st by all levels, so many small directories cannot add up to
    // more than the limit.
    if (++st.elements > kMaxElements) return false;
    const char* raw = g.name_by_index(in, i);
    std::u16string name;
    if (!raw) return false;
    std::u16string wide = wide_name(raw);
    // A name the storage could not itself create, or one that occurs twice in the directory, makes
    // the file invalid instead of silently losing an element.
    if (!name_ok(wide.c_str(), &name) || into.kids.count(name)) return false;
    void* child = g.child_by_index(in, i);
    if (!child) return false;
    auto node = std::make_shared<Node>();
    bool ok = true;
    // libgsf gives a negative count for a stream, so an empty directory with 0 children is still a
    // directory.
    if (g.num_children(child) >= 0) {
      node->dir = true;
      if (g.in_class_id) g.in_class_id(child, reinterpret_cast<uint8_t*>(&node->clsid));
      ok = read_dir(g, child, *node, depth + 1, st);
    } else {
      const int64_t size = g.input_size(child);
      // The order matters: a negative or too large size is refused before it is added to the
      // total, and the total is checked before memory is reserved.
      if (size < 0 || static_cast<uint64_t>(size) > kMaxStream || (st.total += size) > kMaxTotal) {
        ok = false;
      } else {
        node->bytes.resize(static_cast<size_t>(size));
        // The stream is read in pieces of at most 65536 bytes: 150000 bytes take 65536, 65536 and
        // 18928. A null from the library ends the loop as a failure.
        for (size_t at = 0; ok && at < node->bytes.size();) {
          const size_t piece = std::min<size_t>(node->bytes.size() - at, 65536);
          ok = g.input_read(child, piece, node->bytes.data() + at) != nullptr;
          at += piece;
        }
      }
    }
    // The child is given back before the result is tested, so a failure inside it leaks nothing.
    g.unref(child);
    if (!ok) return false;
    into.kids.emplace(std::move(name), std::move(node));
  }
  return true;
}

HResult tree_of_bytes(const uint8_t* data, size_t n, std::shared_ptr<Node>* out) {
  const Gsf& g = gsf();
  if (!g.ok) return E_NOTIMPL_;
  // The header of a compound file takes 512 bytes, so a shorter input is refused before its
  // signature is looked at.
  if (!data || n < 512) return STG_E_INVALIDHEADER_;
  static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (std::memcmp(data, kMagic, 8) != 0) return STG_E_INVALIDHEADER_;
  // The last argument 0 leaves the buffer with the caller. That suffices because the contents are
  // copied into nodes, and infile is released before this function returns.
  void* input = g.input_memory_new(data, static_cast<int64_t>(n), 0);
  if (!input) return E_OUTOFMEMORY_;
  void* err = nullptr;
  void* infile = g.infile_msole_new(input, &err);
  // The compound-file reader holds its own reference to the input, so ours can go whether or not
  // opening succeeded.
  g.unref(input);
  if (err) g.error_free(err);
  if (!infile) return STG_E_INVALIDHEADER_;
  auto top = std::make_shared<Node>();
  top->dir = true;
  if (g.in_class_id) g.in_class_id(infile, reinterpret_cast<uint8_t*>(&top->clsid));
  ReadState st;
  const bool ok = read_dir(g, infile, *top, 0, st);
  g.unref(infile);
  // The caller's pointer is set only when the whole tree was read; a partial one is never handed
  // out.
  if (!ok) return STG_E_INVALIDHEADER_;
  *out = std::move(top);
  return S_OK_;
}

// ---- writing a tree as a compound file

bool write_dir(const Gsf& g, void* outfile, const Node& dir) {
  static const Guid kNone{};
  // A class identifier of all zeros counts as none and is not written.
  if (g.out_class_id && std::memcmp(&dir.clsid, &kNone, sizeof kNone) != 0)
    g.out_class_id(outfile, reinterpret_cast<const uint8_t*>(&dir.clsid));
  bool ok = true;
  for (const auto& [name, node] : dir.kids) {
    void* child = g.new_child(outfile, utf8_name(name).c_str(), node->dir ? 1 : 0);
    if (!child) return false;
    if (node->dir) {
      ok = write_dir(g, child, *node);
    } else if (!node->bytes.empty()) {
      ok = g.output_write(child, node->bytes.size(), node->bytes.data()) != 0;
    }
    // The close comes first in the expression, so it happens even after a failed write, and either
    // failure is kept in ok.
    ok = g.output_close(child) != 0 && ok;
    g.unref(child);
    if (!ok) return false;
  }
  return true;
}

bool bytes_of_tree(const Node& top, std::vector<uint8_t>* out) {
  const Gsf& g = gsf();
  if (!g.ok) return false;
  void* mem = g.output_memory_new();
  if (!mem) return false;
  void* outfile = g.outfile_msole_new(mem);
  bool ok = outfile && write_dir(g, outfile, top);
  if (outfile) {
    // Closing completes the compound file in the memory output, so size and bytes may be read only
    // after it. It is also done when writing failed.
    ok = g.output_close(outfile) != 0 && ok;
    g.unref(outfile);
  }
  if (ok) {
    const int64_t n = g.output_size(mem);
    const uint8_t* p = g.memory_bytes(mem);
    ok = p && n > 0;
    // The bytes belong to the memory output and are copied out before its release below. On
    // failure the caller's vector is unchanged.
    if (ok) out->assign(p, p + n);
  }
  g.unref(mem);  // closed with the compound file written into it
  return ok;
}

// ---- IStream over a stream of the tree

struct Strm {
  const IStreamFullVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  // Keeps the contents alive even when the element has been destroyed or replaced in its storage.
  // Later writes then reach this node but no longer the tree.
  std::shared_ptr<Node> node;
  std::shared_ptr<Root> root;
  // Each stream object has its own position, even when several share a node. It may lie past the
  // end of the bytes.
  uint64_t at = 0;
};
struct Stg {
  const IStorageVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::shared_ptr<Node> node;
  std::shared_ptr<Root> root;
};

Strm* strm(void* self) { return static_cast<Strm*>(self); }
Stg* stg(void* self) { return static_cast<Stg*>(self); }
bool is(const Guid* a, const Guid& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

void* new_stream(std::shared_ptr<Node> node, std::shared_ptr<Root> root);
void* new_storage(std::shared_ptr<Node> node, std::shared_ptr<Root> root);

HResult st_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  // A null identifier fails the comparison in is() and ends here too.
  if (!is(iid, IID_IUnknown_) && !is(iid, IID_IStream_) && !is(iid, IID_ISequentialStream_)) return E_NOINTERFACE_;
  strm(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t st_add(void* self) { return strm(self)->refs.fetch_add(1) + 1; }
uint32_t st_release(void* self) {
  uint32_t n = strm(self)->refs.fetch_sub(1) - 1;
  if (!n) delete strm(self);
  return n;
}
HResult st_read(void* self, void* to, uint32_t count, uint32_t* done) {
  Strm* s = strm(self);
  if (!to && count) return STG_E_INVALIDPOINTER_;
  const std::vector<uint8_t>& b = s->node->bytes;
  // At or past the end nothing is read, and the call still succeeds with a count of 0. With 10
  // bytes, position 8 and count 5, n is 2.
  const uint64_t n = s->at >= b.size() ? 0 : std::min<uint64_t>(count, b.size() - s->at);
  if (n) std::memcpy(to, b.data() + s->at, n);
  s->at += n;
  if (done) *done = static_cast<uint32_t>(n);
  return S_OK_;
}
HResult st_write(void* self, const void* from, uint32_t count, uint32_t* done) {
  Strm* s = strm(self);
  if (done) *done = 0;
  if (!from && count) return STG_E_INVALIDPOINTER_;
  if (s->at + count > kMaxStream) return STG_E_MEDIUMFULL_;
  std::vector<uint8_t>& b = s->node->bytes;
  // Writing past the end fills the gap with zeros. With 10 bytes, position 16 and count 4, the
  // stream grows to 20 and bytes 10 to 15 are zero.
  if (b.size() < s->at + count) b.resize(s->at + count);
  if (count) std::memcpy(b.data() + s->at, from, count);
  s->at += count;
  if (done) *done = count;
  return S_OK_;
}
HResult st_seek(void* self, int64_t move, uint32_t origin, uint64_t* at) {
  Strm* s = strm(self);
  int64_t base = 0;
  // Origins are the start, the current position and the end. In a stream of 10 bytes, origin 2
  // with a move of -4 gives position 6.
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(s->at); break;
    case 2: base = static_cast<int64_t>(s->node->bytes.size()); break;
    default: return STG_E_INVALIDFUNCTION_;
  }
  if ((move < 0 && -move > base) || (move > 0 && static_cast<uint64_t>(move) > kMaxStream)) return STG_E_INVALIDFUNCTION_;
  s->at = static_cast<uint64_t>(base + move);
  if (at) *at = s->at;
  return S_OK_;
}
HResult st_size(void* self, uint64_t size) {
  if (size > kMaxStream) return STG_E_MEDIUMFULL_;
  // Growing adds zeros and shrinking drops the tail. The position is not moved, so after a shrink
  // it may lie past the end, where reads give nothing.
  strm(self)->node->bytes.resize(static_cast<size_t>(size));
  return S_OK_;
}
// The bytes are copied out before Write is called, because the target may be a stream on the same
// node, whose growth would move them.
HResult st_copy(void* self, void* to, uint64_t count, uint64_t* read, uint64_t* written) {
  Strm* s = strm(self);
  if (!to) return STG_E_INVALIDPOINTER_;
  const std::vector<uint8_t>& b = s->node->bytes;
  const uint64_t n = s->at >= b.size() ? 0 : std::min<uint64_t>(count, b.size() - s->at);
  std::vector<uint8_t> piece(b.begin() + static_cast<ptrdiff_t>(s->at), b.begin() + static_cast<ptrdiff_t>(s->at + n));
  s->at += n;
  uint32_t done = 0;
  HResult r = n ? vtbl_of<IStreamFullVtbl>(to)->Write(to, piece.data(), static_cast<uint32_t>(n), &done) : S_OK_;
  if (read) *read = n;
  if (written) *written = done;
  return r;
}
// Nothing is pending here: writes go straight into the node. The file on disk changes when a
// storage of the tree is committed.
HResult st_commit(void*, uint32_t) { return S_OK_; }
HResult st_revert(void*) { return S_OK_; }
HResult st_lock(void*, uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION_; }
HResult st_stat(void* self, StatStg* out, uint32_t) {
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = StatStg{};
  // 2 is the COM type number of a stream, 1 in sg_stat that of a storage. The name stays null, so
  // the caller has none to free.
  out->type = 2;
  out->size = strm(self)->node->bytes.size();
  return S_OK_;
}
HResult st_clone(void* self, void** out) {
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = new_stream(strm(self)->node, strm(self)->root);
  // The clone shares the contents and starts at the same place, but the two positions then move
  // separately.
  strm(*out)->at = strm(self)->at;
  return S_OK_;
}
const IStreamFullVtbl kStreamTable = {{st_query, st_add, st_release}, st_read, st_write, st_seek, st_size, st_copy,
                                      st_commit, st_revert, st_lock, st_lock, st_stat, st_clone};

void* new_stream(std::shared_ptr<Node> node, std::shared_ptr<Root> root) {
  // The count starts at 1, and that reference belongs to whoever receives the pointer.
  auto* s = new Strm;
  s->vtbl = &kStreamTable;
  s->node = std::move(node);
  s->root = std::move(root);
  return s;
}

// ---- IStorage

HResult sg_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  // IStorage is the one interface besides IUnknown, so the same pointer serves both.
  if (!is(iid, IID_IUnknown_) && !is(iid, IID_IStorage_)) return E_NOINTERFACE_;
  stg(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t sg_add(void* self) { return stg(self)->refs.fetch_add(1) + 1; }
uint32_t sg_release(void* self) {
  uint32_t n = stg(self)->refs.fetch_sub(1) - 1;
  if (!n) delete stg(self);
  return n;
}
// A new element of the storage (replacing one of the name with STGM_CREATE).
HResult make_element(void* self, const char16_t* name, uint32_t mode, bool dir, void** out) {
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = nullptr;
  std::u16string n;
  if (!name_ok(name, &n)) return STG_E_INVALIDNAME_;
  Stg* s = stg(self);
  auto it = s->node->kids.find(n);
  // An existing name is an error unless the caller asked for replacement; the other mode bits are
  // not looked at.
  if (it != s->node->kids.end() && !(mode & STGM_CREATE_)) return STG_E_FILEALREADYEXISTS_;
  // The limit concerns new names only: replacing an element in a full storage does not make it
  // larger.
  if (it == s->node->kids.end() && s->node->kids.size() >= kMaxElements) return STG_E_MEDIUMFULL_;
  auto node = std::make_shared<Node>();
  node->dir = dir;
  // A replaced node leaves the tree here, together with its children if it was a storage. Streams
  // already open on it keep it alive.
  s->node->kids[n] = node;
  *out = dir ? new_storage(node, s->root) : new_stream(node, s->root);
  return S_OK_;
}
HResult open_element(void* self, const char16_t* name, bool dir, void** out) {
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = nullptr;
  std::u16string n;
  if (!name_ok(name, &n)) return STG_E_INVALIDNAME_;
  Stg* s = stg(self);
  auto it = s->node->kids.find(n);
  // An element of the other kind counts as not found, so a stream cannot be opened as a storage or
  // the reverse.
  if (it == s->node->kids.end() || it->second->dir != dir) return STG_E_FILENOTFOUND_;
  *out = dir ? new_storage(it->second, s->root) : new_stream(it->second, s->root);
  return S_OK_;
}
HResult sg_create_stream(void* self, const char16_t* name, uint32_t mode, uint32_t, uint32_t, void** out) {
  return make_element(self, name, mode, false, out);
}
HResult sg_open_stream(void* self, const char16_t* name, void*, uint32_t, uint32_t, void** out) {
  return open_element(self, name, false, out);
}
HResult sg_create_storage(void* self, const char16_t* name, uint32_t mode, uint32_t, uint32_t, void** out) {
  return make_element(self, name, mode, true, out);
}
HResult sg_open_storage(void* self, const char16_t* name, void* priority, uint32_t, void*, uint32_t, void** out) {
  // Opening by way of an earlier priority storage is not supported, so such a call is refused
  // instead of ignoring the argument.
  if (priority) return STG_E_INVALIDFUNCTION_;
  return open_element(self, name, true, out);
}
HResult sg_copy_to(void*, uint32_t, const Guid*, void*, void*) { return E_NOTIMPL_; }
HResult sg_move(void*, const char16_t*, void*, const char16_t*, uint32_t) { return E_NOTIMPL_; }
// The whole file is written; a storage in memory keeps its tree.
HResult sg_commit(void* self, uint32_t) {
  Stg* s = stg(self);
  // The root decides, not the storage called: committing a nested storage writes the whole tree,
  // including changes made through its siblings.
  if (s->root->path.empty()) return S_OK_;
  std::vector<uint8_t> bytes;
  // The file is built completely in memory first, so a failure to build it leaves the file on disk
  // as it was.
  if (!bytes_of_tree(*s->root->top, &bytes)) return STG_E_WRITEFAULT_;
  return platform::write_file_replacing(s->root->path, std::string(bytes.begin(), bytes.end())) ? S_OK_
                                                                                              : STG_E_WRITEFAULT_;
}
HResult sg_revert(void*) { return S_OK_; }
HResult sg_enum(void*, uint32_t, void*, uint32_t, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult sg_destroy(void* self, const char16_t* name) {
  std::u16string n;
  if (!name_ok(name, &n)) return STG_E_INVALIDNAME_;
  // Erasing a storage removes everything below it from the tree. An element still open elsewhere
  // keeps its own node until it is released.
  return stg(self)->node->kids.erase(n) ? S_OK_ : STG_E_FILENOTFOUND_;
}
HResult sg_rename(void* self, const char16_t* from, const char16_t* to) {
  std::u16string a, b;
  if (!name_ok(from, &a) || !name_ok(to, &b)) return STG_E_INVALIDNAME_;
  auto& kids = stg(self)->node->kids;
  auto it = kids.find(a);
  if (it == kids.end()) return STG_E_FILENOTFOUND_;
  // This also refuses renaming an element to its present name, since that name is found in the
  // map.
  if (kids.count(b)) return STG_E_FILEALREADYEXISTS_;
  // The pointer is copied before the erase, which invalidates the iterator. The node itself stays
  // the same, so streams open on it still belong to the tree after the rename.
  auto node = it->second;
  kids.erase(it);
  kids.emplace(std::move(b), std::move(node));
  return S_OK_;
}
HResult sg_times(void*, const char16_t*, const void*, const void*, const void*) { return S_OK_; }
HResult sg_class(void* self, const Guid* clsid) {
  if (!clsid) return STG_E_INVALIDPOINTER_;
  // Kept in the tree until a commit, and written then only if the library offers the function for
  // it.
  stg(self)->node->clsid = *clsid;
  return S_OK_;
}
HResult sg_bits(void*, uint32_t, uint32_t) { return S_OK_; }
HResult sg_stat(void* self, StatStg* out, uint32_t) {
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = StatStg{};
  out->type = 1;
  out->clsid = stg(self)->node->clsid;
  return S_OK_;
}
const IStorageVtbl kStorageTable = {{sg_query, sg_add, sg_release},
                                    sg_create_stream, sg_open_stream, sg_create_storage, sg_open_storage,
                                    sg_copy_to, sg_move, sg_commit, sg_revert, sg_enum, sg_destroy, sg_rename,
                                    sg_times, sg_class, sg_bits, sg_stat};

void* new_storage(std::shared_ptr<Node> node, std::shared_ptr<Root> root) {
  auto* s = new Stg;
  s->vtbl = &kStorageTable;
  s->node = std::move(node);
  s->root = std::move(root);
  return s;
}

void* root_storage(std::string path, std::shared_ptr<Node> top) {
  auto root = std::make_shared<Root>();
  root->path = std::move(path);
  // The top is shared twice: by the root, for writing the whole tree, and by the storage returned,
  // as the node it works on.
  root->top = top;
  return new_storage(std::move(top), std::move(root));
}

// A storage made here is known by the address of its table in the first word. p must be null or
// point to a COM object, as that word is read; another implementation's storage gives false.
bool ours(void* p) { return p && *static_cast<const void* const*>(p) == &kStorageTable; }

void each_stream(const Node& n, void (*fn)(const uint8_t*, size_t, void*), void* ctx) {
  // The walk goes through the names in map order and enters a storage where it meets it. Empty
  // streams are reported too, with size 0 and a pointer that may be null.
  for (const auto& [name, kid] : n.kids) {
    if (kid->dir) each_stream(*kid, fn, ctx);
    else fn(kid->bytes.data(), kid->bytes.size(), ctx);
  }
}

}  // namespace storage_detail

HResult storage_create(const std::string& path, void** out) {
  using namespace storage_detail;
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = nullptr;
  if (path.empty()) return STG_E_INVALIDNAME_;
  // Tested at creation, because without the library the storage could never be committed.
  if (!gsf().ok) return E_NOTIMPL_;
  auto top = std::make_shared<Node>();
  top->dir = true;
  *out = root_storage(path, std::move(top));
  return S_OK_;
}

HResult storage_open(const std::string& path, void** out) {
  using namespace storage_detail;
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = nullptr;
  char16_t wpath[4096];
  // UTF-16 never needs more units than UTF-8 has bytes, so a path of up to 4095 bytes fits the
  // buffer with its terminator.
  if (path.empty() || path.size() >= 4096) return STG_E_INVALIDNAME_;
  platform::utf8_to_utf16(wpath, 4096, path.c_str());
  const int fd = platform::os_open_regular(wpath);
  if (fd < 0) return STG_E_FILENOTFOUND_;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  long got = 0;
  // The size is tested after each piece, so an oversized file ends the loop at most one buffer
  // beyond the limit.
  while ((got = platform::os_read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kMaxTotal + 65536)
    bytes.insert(bytes.end(), buf, buf + got);
  platform::os_close(fd);
  // The loop ends at the end of the file, at a read error or at the limit. A negative count tells
  // the second apart, the size the third.
  if (got < 0 || bytes.size() > kMaxTotal + 65536) return STG_E_INVALIDHEADER_;
  std::shared_ptr<Node> top;
  HResult r = tree_of_bytes(bytes.data(), bytes.size(), &top);
  // On failure the caller's pointer stays null, and the error of tree_of_bytes is passed on:
  // E_NOTIMPL_ means the library could not be used.
  if (r < 0) return r;
  *out = root_storage(path, std::move(top));
  return S_OK_;
}

HResult storage_from_bytes(const uint8_t* data, size_t n, void** out) {
  using namespace storage_detail;
  if (!out) return STG_E_INVALIDPOINTER_;
  *out = nullptr;
  std::shared_ptr<Node> top;
  HResult r = tree_of_bytes(data, n, &top);
  if (r < 0) return r;
  *out = root_storage("", std::move(top));
  return S_OK_;
}

bool storage_to_bytes(void* storage, std::vector<uint8_t>* out) {
  using namespace storage_detail;
  // The bytes are those of the whole tree, even when a nested storage is given. A storage from
  // elsewhere gives false.
  return ours(storage) && bytes_of_tree(*stg(storage)->root->top, out);
}

void* stream_of_bytes(std::vector<uint8_t> bytes) {
  using namespace storage_detail;
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  // The stream belongs to no tree, so it has no root. The stream functions use the root only to
  // pass it on to a clone.
  return new_stream(std::move(node), nullptr);
}

void storage_each_stream(void* storage, void (*fn)(const uint8_t*, size_t, void*), void* ctx) {
  using namespace storage_detail;
  // Starts at the storage given, not at the root, so a nested storage reports its own streams and
  // those below it. For a storage from elsewhere the function is not called.
  if (ours(storage)) each_stream(*stg(storage)->node, fn, ctx);
}

}  // namespace tv::com
