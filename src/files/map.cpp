// ⎕MAP and mapped arrays.
#include "files/map.h"


#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "files/native.h"
#include "platform/blockio.h"
#include "platform/mapguard.h"
#include "platform/nfile.h"
#include "platform/vmem.h"
#include "scalar/scalar.h"
#include "struct/index.h"
#include "sysfn/ibeam.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "text/utf.h"
#include "ws/arena.h"
#include "ws/mapped.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

enum RegionFlag : int { RF_WRITABLE = 2, RF_MODIFIED = 4, RF_FLUSHED = 8, RF_MEMORY = 16 };

struct Region {
  uint64_t range;   // offset of the reserved range in the reservation
  uint64_t bytes;   // its length
  uint64_t flush_at, flush_bytes;
  Ref array;
  int flags;
  uint64_t dev, ino;
};

std::vector<Region> g_regions;

uint64_t page() { return platform::page_size(); }
uint64_t round_page(uint64_t n) { return (n + page() - 1) / page() * page(); }

[[noreturn]] void fail(int en, int msgno, int oserr, int line) {
  signal_error_at(en, msgno, oserr, "mapped", line);
}

Region* region_of(Ref array) {
  for (Region& r : g_regions)
    if (r.array == array) return &r;
  return nullptr;
}

void flush(Region& r) {
  if ((r.flags & (RF_WRITABLE | RF_MODIFIED)) != (RF_WRITABLE | RF_MODIFIED) || (r.flags & RF_MEMORY)) return;
  if (r.flush_bytes) platform::nf_msync(g_ws_base + r.flush_at, r.flush_bytes);
  r.flags = (r.flags & ~RF_MODIFIED) | RF_FLUSHED;
}

// A reserved range and what has been placed in it, given back on an error
// unless kept.
struct Placement {
  uint64_t range = 0, bytes = 0;
  uint64_t guarded = 0;  // the start of the guarded view, when there is one
  int fd = -1;
  bool kept = false;
  ~Placement() {
    if (fd >= 0) platform::nf_close(fd);
    if (range && !kept) {
      if (guarded) platform::mapguard_remove(g_ws_base + guarded);
      platform::nf_unmap_to_reserved(g_ws_base + range, bytes);
      ws_pool_give(range, bytes);
    }
  }
  // Another process may cut the file short under the view: touching the
  // pages past its end then gives a FILE error, not the end of the session.
  void guard(uint64_t at, uint64_t n) {
    if (!n) return;
    platform::mapguard_install(interrupt_note);
    if (!platform::mapguard_add(g_ws_base + at, n)) fail(EN_LIMIT, MM_PAGES, 0, 76);
    guarded = at;
  }
  void reserve(uint64_t n) {
    bytes = n;
    range = ws_pool_take(n);
    if (!range) fail(EN_LIMIT, MM_PAGES, 0, 1);
  }
};

// ---------------------------------------------------------------- arguments

struct MapTarget {
  std::string name;
  bool write = false;
  uint64_t offset = 0;
};

Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left_value() { return slot_pocket(sys_slot(SLOT_LEFT)); }

std::string name_of(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_etype(pocket_etype(v)))
    fail(EN_DOMAIN, 0, 0, 10);
  if (pocket_rank(v) > 1) fail(EN_RANK, 0, 0, 11);
  std::u32string s = pocket_chars(v);
  if (s.size() >= 261) fail(EN_DOMAIN, 0, 0, 12);
  std::string out;
  for (char32_t c : s) {
    if (c == 0) fail(EN_FILE_NAME, MM_CANNOT_MAP, 0, 13);
    if (c >= 0xD800 && c <= 0xDFFF) fail(EN_DOMAIN, 0, 0, 14);  // names no character
    uint8_t b[8];
    out.append(reinterpret_cast<char*>(b), static_cast<size_t>(utf8_encode_char(c, b)));
  }
  return out;
}

MapTarget map_right_arg(bool dyadic) {
  Ref v = right_value();
  MapTarget m;
  if (!is_array_value(v)) fail(EN_DOMAIN, 0, 0, 20);
  if (pocket_kind(v) == KIND_SIMPLE) {
    m.name = name_of(v);
    return m;
  }
  if (pocket_rank(v) > 1) fail(EN_RANK, 0, 0, 21);
  uint32_t n = pocket_count(v);
  if (n < 1 || n > (dyadic ? 3u : 2u)) fail(EN_LENGTH, 0, 0, 22);
  if (pocket_rank(v) == 0) n = 1;
  Ref items = pocket_data(v);
  m.name = name_of(W(items, 0));
  if (n > 1) {
    Ref mode = W(items, 1);
    if (!is_array_value(mode) || pocket_kind(mode) != KIND_SIMPLE || !is_char_etype(pocket_etype(mode)))
      fail(EN_DOMAIN, 0, 0, 23);
    if (pocket_rank(mode) > 1) fail(EN_RANK, 0, 0, 24);
    if (pocket_count(mode) != 1) fail(EN_LENGTH, 0, 0, 25);
    uint32_t c = char_at(mode, 0);
    if (c == 'W' || c == 'w') m.write = true;
    else if (c != 'R' && c != 'r') fail(EN_DOMAIN, 0, 0, 26);
  }
  if (n > 2) {
    Ref off = W(items, 2);
    if (!is_array_value(off) || pocket_kind(off) != KIND_SIMPLE) fail(EN_DOMAIN, 0, 0, 27);
    if (pocket_rank(off) > 1) fail(EN_RANK, 0, 0, 28);
    if (pocket_count(off) != 1) fail(EN_LENGTH, 0, 0, 29);
    double x;
    if (!number_at(off, 0, x) || !(x > -1e-14) || std::fabs(x - std::round(x)) > 1e-14 || x >= 9e18)
      fail(EN_DOMAIN, 0, 0, 30);
    m.offset = static_cast<uint64_t>(std::round(x));
    if (m.write && m.offset) fail(EN_NONCE, 0, 0, 31);
    if (m.offset % 4) fail(EN_DOMAIN, 0, 0, 32);
  }
  return m;
}

struct TypeSpec {
  uint32_t type;
  uint32_t rank;
  int64_t dims[15];
  int open = -1;  // the axis given as ¯1
};

TypeSpec map_type_spec(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) fail(EN_DOMAIN, 0, 0, 40);
  if (pocket_rank(v) > 1) fail(EN_RANK, 0, 0, 41);
  uint32_t n = pocket_count(v);
  if (n < 1 || n > 15) fail(EN_LENGTH, 0, 0, 42);
  TypeSpec t;
  double x;
  if (!number_at(v, 0, x)) fail(EN_DOMAIN, 0, 0, 43);
  t.type = dr_code_type(x, false);
  t.rank = n - 1;
  for (uint32_t i = 1; i < n; ++i) {
    if (!number_at(v, i, x) || x != std::floor(x)) fail(EN_DOMAIN, 0, 0, 44);
    if (x == -1 && t.open < 0) t.open = static_cast<int>(i - 1);
    else if (x < 1 || x > 4294967295.0) fail(EN_DOMAIN, 0, 0, 45);
    t.dims[i - 1] = static_cast<int64_t>(x);
  }
  return t;
}

// Element count of a spec, the ¯1 axis filled from the bytes available.
uint64_t fill_shape(TypeSpec& t, uint64_t available) {
  if (t.open >= 0) {
    uint64_t q = t.type == ET_BOOLEAN ? available * 8 : available;
    if (t.type == ET_BOOLEAN && (available >= (1ull << 28))) fail(EN_LIMIT, MM_BOOLEANS, 0, 50);
    for (uint32_t i = 0; i < t.rank; ++i)
      if (static_cast<int>(i) != t.open) q /= static_cast<uint64_t>(t.dims[i]);
    if (t.type != ET_BOOLEAN) q /= kElementTypes[t.type].bytes;
    if (q > 0xFFFFFFFFull) fail(EN_LIMIT, MM_TOO_BIG, 0, 51);
    t.dims[t.open] = static_cast<int64_t>(q);
  }
  uint64_t n = 1;
  for (uint32_t i = 0; i < t.rank; ++i) {
    if (t.dims[i] && n > 0x7FFFFFFFull / static_cast<uint64_t>(t.dims[i])) fail(EN_LIMIT, MM_TOO_BIG, 0, 52);
    n *= static_cast<uint64_t>(t.dims[i]);
  }
  if (n > 0x7FFFFFFFull) fail(EN_LIMIT, MM_TOO_BIG, 0, 53);
  return n;
}

int open_file(const MapTarget& m) {
  int fd = platform::nf_open(m.name.c_str(), m.write ? platform::NF_READ_WRITE : platform::NF_READ, false);
  if (fd < 0) fail(errno == ENOENT ? EN_FILE_NAME : EN_FILE_ACCESS, MM_CANNOT_MAP, errno, 60);
  return fd;
}

void file_id(int fd, Region& r) { platform::nf_identity(fd, &r.dev, &r.ino); }

// A file's numbers become workspace numbers: a NaN or an infinity is
// refused (DOMAIN ERROR) before the array is made.
void check_numbers(uint32_t type, Ref data, uint64_t n) {
  auto count = static_cast<uint32_t>(n);
  if (type == ET_FLOAT64) check_finite_doubles(count, at<double>(data));
  else if (type == ET_CMPX) check_finite_doubles(2 * count, at<double>(data));
  else if (type == ET_DECF_DPD) check_finite_decimals(count, at<void>(data));
}

// Links the region of a placed array and writes its header at p.
void link_region(Placement& pl, Ref p, uint32_t type, uint32_t rank, const uint32_t* shape, uint32_t n,
                 int flags, uint64_t flush_at, uint64_t flush_bytes) {
  W(p, 0) = static_cast<uint32_t>(-static_cast<int32_t>(pocket_words(type, rank, n)));
  W(p, 1) = 1;
  W(p, 2) = array_type_word(type, rank) | POCKET_FIXED | POCKET_MAPPED;
  for (uint32_t i = 0; i < rank; ++i) W(p, 3 + i) = shape[i];
  Region r{pl.range, pl.bytes, flush_at, flush_bytes, p, flags, 0, 0};
  if (pl.fd >= 0) file_id(pl.fd, r);
  g_regions.push_back(r);
  pl.kept = true;
}

// Dyadic ⎕MAP: raw data of a given type and shape.
void map_raw() {
  TypeSpec t = map_type_spec(left_value());
  MapTarget m = map_right_arg(true);
  // Data of wide elements must lie on their alignment.
  if (m.offset % (4ull * kElementTypes[t.type].align)) fail(EN_DOMAIN, 0, 0, 70);
  Placement pl;
  pl.fd = open_file(m);
  int64_t size = platform::fd_size64(pl.fd);
  if (size < 0) fail(EN_DOMAIN, MM_SIZE, errno, 71);
  if (m.offset > static_cast<uint64_t>(size)) fail(EN_LENGTH, MM_TOO_SMALL, 0, 72);
  uint64_t available = static_cast<uint64_t>(size) - m.offset;
  uint64_t n = fill_shape(t, available);
  uint64_t data = dr_bytes(t.type, n);
  // A view past the end of the file would fault when touched.
  if (data > available) fail(EN_FILE_ACCESS, MM_CANNOT_MAP, 0, 73);
  uint32_t shape[15];
  for (uint32_t i = 0; i < t.rank; ++i) shape[i] = static_cast<uint32_t>(t.dims[i]);
  uint32_t words = pocket_words(t.type, t.rank, static_cast<uint32_t>(n));
  (void)words;
  // The header goes just before the data: in the view's first page when the
  // offset is not on a page, else at the end of the page before it. With no
  // data there is no view, so the header must stay in that page.
  uint64_t within = data ? m.offset % page() : 0, start = m.offset - m.offset % page();
  uint64_t view = data ? round_page(within + data) : 0;
  pl.reserve(page() + view);
  if (!platform::nf_anon_at(g_ws_base + pl.range, page())) fail(EN_LIMIT, MM_PAGES, errno, 74);
  if (view && !platform::nf_map_at(g_ws_base + pl.range + page(), pl.fd, start, view, m.write))
    fail(EN_FILE_ACCESS, MM_CANNOT_MAP, errno, 75);
  pl.guard(pl.range + page(), view);
  Ref data_at = static_cast<Ref>(pl.range + page() + within);
  check_numbers(t.type, data_at, n);
  Ref p = data_at - 4 * (3 + t.rank);
  link_region(pl, p, t.type, t.rank, shape, static_cast<uint32_t>(n), m.write ? RF_WRITABLE : 0,
              pl.range + page(), view);
  slot_set(sys_slot(SLOT_RESULT), p);
}

// Monadic ⎕MAP: a file holding an array image (0xAA 8, the header offset
// h, the architecture byte, the header at h ending at the first page
// boundary, the data from there on). Every field is checked before use.
void map_image() {
  MapTarget m = map_right_arg(false);
  Placement pl;
  pl.fd = open_file(m);
  int64_t size = platform::fd_size64(pl.fd);
  if (size < 0) fail(EN_DOMAIN, MM_SIZE, errno, 80);
  if (size >= (1ll << 32)) fail(EN_LIMIT, MM_TOO_BIG, 0, 81);
  uint64_t pg = page();
  std::vector<uint8_t> head(pg, 0);
  int64_t got = platform::fd_pread64(pl.fd, head.data(), pg, 0);
  if (got < 2 || head[0] != 0xAA || head[1] != 8) fail(EN_NONCE, 0, 0, 82);
  if (static_cast<uint64_t>(got) < pg) fail(EN_FILE_DAMAGED, MM_TOO_SMALL, 0, 83);
  uint32_t h = head[2] | head[3] << 8;
  if (h < pg - 76 || h > pg - 12 || h % 4) fail(EN_NONCE, 0, 0, 84);
  uint32_t w[3];
  std::memcpy(w, head.data() + h, 12);
  uint32_t tw = w[2];
  uint32_t type = tw_etype(tw), rank = tw_rank(tw);
  bool simple = tw_kind(tw) == KIND_SIMPLE && (tw & ~(POCKET_FIXED | POCKET_SQUEEZED)) == array_type_word(type, rank);
  if (static_cast<int32_t>(w[0]) >= 0 || w[1] != 0 || !simple || type == ET_CHAR8 || type == ET_NESTED ||
      type == ET_RATS || type >= ET_COUNT || h + 4 * (3 + rank) != pg)
    fail(EN_NONCE, 0, 0, 85);
  uint32_t shape[15];
  std::memcpy(shape, head.data() + h + 12, 4 * rank);
  uint64_t n = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    n *= shape[i];
    if (n > 0x7FFFFFFFull) fail(EN_FILE_DAMAGED, MM_TOO_BIG, 0, 86);
  }
  uint64_t data = dr_bytes(type, n);
  if (data > static_cast<uint64_t>(size) - pg) fail(EN_FILE_DAMAGED, MM_TOO_SMALL, 0, 87);
  uint64_t expect = (type == ET_BOOLEAN ? (n + 31) / 32 : data / 4) + 3 + rank;
  if (static_cast<uint32_t>(-static_cast<int32_t>(w[0])) != expect) fail(EN_FILE_DAMAGED, 0, 0, 88);
  uint64_t view = round_page(data);
  pl.reserve(pg + view);
  // The first page is private: the header's count and flags never reach
  // the file.
  if (!platform::nf_map_at(g_ws_base + pl.range, pl.fd, 0, pg, false)) fail(EN_FILE_ACCESS, MM_CANNOT_MAP, errno, 89);
  if (view && !platform::nf_map_at(g_ws_base + pl.range + pg, pl.fd, pg, view, m.write))
    fail(EN_FILE_ACCESS, MM_CANNOT_MAP, errno, 90);
  pl.guard(pl.range + pg, view);
  check_numbers(type, static_cast<Ref>(pl.range + pg), n);
  Ref p = static_cast<Ref>(pl.range + h);
  link_region(pl, p, type, rank, shape, static_cast<uint32_t>(n), m.write ? RF_WRITABLE : 0, pl.range + pg, view);
  slot_set(sys_slot(SLOT_RESULT), p);
}

bool release_hook(Ref array) { return mapped_release(array, true); }

// A fault on the pages of a file cut short by another process: the pages
// past the file's end read as nothing, the file is too small for its array.
bool fault_error(int* en, int* msgno) {
  if (!platform::mapguard_take()) return false;
  *en = EN_FILE_DAMAGED;
  *msgno = MM_TOO_SMALL;
  return true;
}

[[gnu::cold]] void map_event(int type) {
  int en, msgno;
  // A fault the line's last step met, with no interrupt taken after it.
  if (type == EV_PROMPT && fault_error(&en, &msgno)) fail(en, msgno, 0, 120);
  if (type == EV_AROUND_IO) mapped_flush_all();
  // At the end every view is written back and let go; nothing reads the
  // workspace after this.
  if (type == EV_SHUTDOWN) mapped_release_all();
}

void write_check(Ref array) { mapped_write_check_region(array); }
bool writable(Ref array) {
  Region* r = region_of(array);
  return r && (r->flags & RF_WRITABLE);
}

}  // namespace

int quadmap() {
  if (is_pocket_ref(left_value())) map_raw();
  else map_image();
  return 0;
}

void memory_array_new(bool dyadic) {
  if (!dyadic) TV_SIGNAL(EN_SYNTAX, MSG_NEEDS_LEFT, "mapped", 100);
  if (right_value() != sysw(SW_EMPTY_NUM)) fail(EN_DOMAIN, 0, 0, 101);
  TypeSpec t = map_type_spec(left_value());
  if (t.open >= 0) fail(EN_DOMAIN, MM_SHAPE, 0, 102);
  uint64_t n = fill_shape(t, 0);
  uint64_t data = dr_bytes(t.type, n);
  uint32_t shape[15];
  for (uint32_t i = 0; i < t.rank; ++i) shape[i] = static_cast<uint32_t>(t.dims[i]);
  Placement pl;
  pl.reserve(page() + round_page(data));
  if (!platform::nf_anon_at(g_ws_base + pl.range, page() + round_page(data))) fail(EN_LIMIT, MM_CANNOT_MAP, errno, 103);
  Ref p = static_cast<Ref>(pl.range + page() - 4 * (3 + t.rank));
  link_region(pl, p, t.type, t.rank, shape, static_cast<uint32_t>(n), RF_WRITABLE | RF_MEMORY, 0, 0);
  slot_set(sys_slot(SLOT_RESULT), p);
}

bool mapped_release(Ref array, bool do_flush) {
  for (size_t i = 0; i < g_regions.size(); ++i) {
    if (g_regions[i].array != array) continue;
    Region r = g_regions[i];
    g_regions.erase(g_regions.begin() + static_cast<std::ptrdiff_t>(i));
    if (do_flush) flush(r);
    if (!(r.flags & RF_MEMORY) && r.flush_bytes) platform::mapguard_remove(g_ws_base + r.flush_at);
    platform::nf_unmap_to_reserved(g_ws_base + r.range, r.bytes);
    ws_pool_give(r.range, r.bytes);
    return true;
  }
  return false;
}

void mapped_write_check_region(Ref array) {
  Region* r = region_of(array);
  if (!r) return;
  if (!(r->flags & RF_WRITABLE)) fail(EN_FILE_ACCESS, 0, 0, 110);
  r->flags |= RF_MODIFIED;
}

void mapped_mark_modified(Ref array) {
  if (Region* r = region_of(array))
    if (r->flags & RF_WRITABLE) r->flags |= RF_MODIFIED;
}

void mapped_flush_all() {
  for (Region& r : g_regions) flush(r);
}

size_t mapped_count() { return g_regions.size(); }

void mapped_release_all() {
  while (!g_regions.empty()) mapped_release(g_regions.back().array, true);
}

bool mapped_file_in_use(int fd) {
  Region probe{};
  file_id(fd, probe);
  for (const Region& r : g_regions)
    if (!(r.flags & RF_MEMORY) && r.dev == probe.dev && r.ino == probe.ino) return true;
  return false;
}

[[gnu::cold]] void mapped_install() {
  sysfn_install(u"MAP", quadmap, quadmap);
  ibeam_register(8792, memory_array_new, IBEAM_EITHER);
  g_mapped_release = release_hook;
  g_mapped_write_check = write_check;
  g_mapped_writable = writable;
  g_mapped_count = mapped_count;
  g_mapped_drop_all = mapped_release_all;
  event_hook_set(HOOK_MAPPED, map_event);
  set_deferred_error(fault_error);
}

}  // namespace tv
