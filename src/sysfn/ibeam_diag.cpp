// Diagnostic I-beams: the words of pockets (16), the bytes of numbers
// (1234), the build's features (4074), the session's search texts (4454)
// and the line boundaries of a function (49374).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dfn.h"
#include "base/error.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "sysfn/ibeam.h"
#include "sysfn/ibeamx_util.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "ws/walk.h"

namespace tv {

namespace {

using ibx::result_set;
constexpr char kHex[] = "0123456789abcdef";

// 1234: each element's bytes in memory order, two digits a byte.
void ib_float_hex(bool) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 1234);
  uint32_t et = pocket_etype(v);
  uint32_t bytes = et == ET_FLOAT64 ? 8 : (et == ET_CMPX || et == ET_DECF_DPD) ? 16 : 0;
  if (!bytes) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 1235);
  uint32_t rank = pocket_rank(v);
  uint32_t shape[16] = {};
  for (uint32_t i = 0; i < rank; ++i) shape[i] = W(v, 3 + i);
  if (rank == 0) shape[rank++] = 1;
  shape[rank - 1] = mul_checked(shape[rank - 1], 2 * bytes);
  uint32_t n = pocket_count(v);
  Ref z = array_alloc(ET_CHAR8, rank, shape);
  v = slotp(SLOT_RIGHT);
  const uint8_t* s = pocket_data_as<uint8_t>(v);
  uint8_t* d = pocket_data_as<uint8_t>(z);
  for (uint64_t i = 0; i < static_cast<uint64_t>(n) * bytes; ++i) {
    d[2 * i] = static_cast<uint8_t>(kHex[s[i] >> 4]);
    d[2 * i + 1] = static_cast<uint8_t>(kHex[s[i] & 15]);
  }
  result_set(z);
}

// 4454: the search and replace texts of the session (kept for the editor).
std::u16string g_search, g_replace;

std::u16string text_of(Ref v) {
  std::u16string s;
  for (uint32_t i = 0; i < pocket_count(v); ++i) s.push_back(static_cast<char16_t>(char_at(v, i)));
  return s;
}

void ib_search_state(bool dyadic) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_rank(v) != 0) TV_SIGNAL(EN_RANK, 0, "ibeam", 4454);
  double x = 0;
  if (pocket_kind(v) != KIND_SIMPLE || !number_at(v, 0, x)) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4455);
  if (x != 0 && x != 1) TV_SIGNAL(EN_VALUE, 0, "ibeam", 4456);
  std::u16string search = g_search, replace = g_replace;
  if (x == 1) {
    Ref a = slotp(SLOT_LEFT);
    if (!dyadic) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 4457);
    if (!is_array_value(a) || pocket_rank(a) != 1) TV_SIGNAL(EN_RANK, 0, "ibeam", 4458);
    std::u16string s, r = replace;
    if (is_simple_char(a) || (pocket_kind(a) == KIND_SIMPLE && pocket_count(a) == 0)) {
      s = is_simple_char(a) ? text_of(a) : u"";
    } else {
      if (pocket_kind(a) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4459);
      uint32_t n = pocket_count(a);
      if (n < 1 || n > 2) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 4460);
      for (uint32_t i = 0; i < n; ++i) {
        Ref it = W(pocket_data(a), i);
        if (!is_simple_char(it) || pocket_rank(it) != 1) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4461);
        (i ? r : s) = text_of(it);
      }
    }
    g_search = s;
    g_replace = r;
  }
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, 2));
  Ref a = text_vector(search);
  W(pocket_data(z.get(0)), 0) = a;
  Ref b = text_vector(replace);
  W(pocket_data(z.get(0)), 1) = b;
  result_set(z.take(0));
}

// 4074: a namespace describing the build (bit 1) and the running process
// (bit 2). Namespaces are held in local roots and read from there after
// every allocation: blocks may move.
size_t name_length(const char16_t* name) { return std::char_traits<char16_t>::length(name); }

// Assigns value (a new reference, taken over) to name in the namespace held
// in root k of r.
void assign_value(LocalRoots& r, uint32_t k, const char16_t* name, Ref value) {
  LocalRoots v(1);
  v.set(0, value);
  ns_assign_in(r.get(k), name, static_cast<uint32_t>(name_length(name)), v.get(0));
}

void assign_text(LocalRoots& r, uint32_t k, const char16_t* name, const std::string& text) {
  assign_value(r, k, name, text_vector(std::u16string(text.begin(), text.end())));
}

// Root `to` of r gets a new namespace named `name` inside root `parent`.
void child(LocalRoots& r, uint32_t parent, uint32_t to, const char16_t* name) {
  r.set(to, ns_create_child(r.get(parent), name, static_cast<uint32_t>(name_length(name))));
}

void features_built_for(LocalRoots& top) {
  LocalRoots r(3);
  r.set(0, top.get(0));
  pocket_ref(r.get(0));
  child(r, 0, 1, u"BuiltFor");
  assign_value(r, 1, u"Bits", scalar_int(64));
  assign_text(r, 1, u"Genre", "Linux");
  assign_text(r, 1, u"Generic", "Linux");
  assign_text(r, 1, u"CharSet", "Unicode");
  child(r, 1, 2, u"Features");
  assign_value(r, 2, u"OLE", scalar_int(0));
  {
    LocalRoots f(1);
    f.set(0, pocket_alloc(ET_NESTED, 1, 1));
    Ref t = text_vector_ascii("HAS_OUTLINING");
    W(pocket_data(f.get(0)), 0) = t;
    assign_value(r, 2, u"Fstrings", f.take(0));
  }
  child(r, 1, 2, u"Hardware");
  assign_text(r, 2, u"Genre", "x86_64");
  assign_text(r, 2, u"Specific", "non-specific");
  assign_text(r, 1, u"Endian", "Little");
}

void features_running_on(LocalRoots& top) {
  LocalRoots r(2);
  r.set(0, top.get(0));
  pocket_ref(r.get(0));
  child(r, 0, 1, u"RunningOn");
  assign_text(r, 1, u"Pid", std::to_string(platform::os_process_id()));
  int ppid = platform::os_parent_process_id();
  assign_text(r, 1, u"PPid", ppid > 0 ? std::to_string(ppid) : std::string());
  assign_text(r, 1, u"Uid", std::to_string(platform::user_id()));
  // The path as 2-byte characters (characters past them are not kept).
  std::u32string exe = utf8_decode(platform::program_path().c_str());
  Ref e = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(exe.size()));
  for (size_t i = 0; i < exe.size(); ++i)
    pocket_data_as<uint16_t>(e)[i] = static_cast<uint16_t>(exe[i] > 0xFFFF ? 0xFFFD : exe[i]);
  assign_value(r, 1, u"Executable", e);
  assign_text(r, 1, u"Null", "/dev/null");
}

void ib_features(bool) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 32, "ibeam", 4074);
  int32_t n = ibeam_int_of(v);
  if (n < 0) TV_SIGNAL(EN_DOMAIN, 33, "ibeam", 4075);
  LocalRoots r(1);
  r.set(0, ns_create(0));
  if (n & 1) features_built_for(r);
  if (n & 2) features_running_on(r);
  result_set(r.take(0));
}

// 20: a cross-reference of the workspace: the system block (number 0) and
// every used block of the main arena in memory order, each as a Boolean
// matrix of its words (references to numbered blocks replaced by their
// number plus ⎕IO), and a Boolean matrix with a 1 where block i refers to
// block j. The blocks are numbered in a table of our own, never in their
// reference counts: nothing in the workspace is changed while it is read.
void ib_xref(bool) {
  if (slotp(SLOT_RIGHT) != shared_empty_num()) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 20);
  if (!arena_is_main()) TV_SIGNAL(EN_NONCE, 0, "ibeam", 21);
  std::vector<Ref> blocks{SYSBLOCK};
  std::vector<uint32_t> sizes{SYSBLOCK_WORDS};
  uint64_t total_words = SYSBLOCK_WORDS;
  for (Ref b = g_start; b < g_end;) {
    int32_t sw = size_word(b);
    if (sw == 0) break;
    uint32_t n = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    if (sw < 0) {
      blocks.push_back(b);
      sizes.push_back(n);
      total_words += n;
      if (blocks.size() > 65535) TV_SIGNAL(EN_LIMIT, 0, "ibeam", 22);
    }
    b += 4 * n;
  }
  const uint64_t count = blocks.size();
  // The result's size, as the workspace will need it.
  uint64_t need = (count * count + 31) / 32 + 5 * count + total_words + count + 2 + 1025;
  if (need > (1ull << 27)) TV_SIGNAL(EN_LIMIT, 0, "ibeam", 23);
  // A result the workspace could never hold is refused before any of it is
  // built in host memory.
  if (4 * need > g_maxws) TV_SIGNAL(EN_WS_FULL, 0, "ibeam", 24);
  // Block numbers by address (blocks past the system block are in order).
  auto number_of = [&](uint32_t v) -> int64_t {
    if (v == SYSBLOCK) return 0;
    auto it = std::lower_bound(blocks.begin() + 1, blocks.end(), v);
    return it != blocks.end() && *it == v ? it - blocks.begin() : -1;
  };
  const uint32_t io = static_cast<uint32_t>(quad_io());
  std::vector<uint32_t> words;
  words.reserve(total_words);
  std::vector<uint8_t> refers((count * count + 7) / 8, 0);
  std::vector<uint64_t> start(count + 1, 0);
  for (uint64_t i = 0; i < count; ++i) {
    start[i] = words.size();
    const uint32_t* w = wp(blocks[i]);
    words.insert(words.end(), w, w + sizes[i]);
    struct Ctx {
      Ref block;
      uint32_t* copy;
      uint64_t row;
      uint64_t count;
      uint8_t* refers;
      uint32_t io;
      decltype(number_of)* find;
    } c{blocks[i], words.data() + start[i], i, count, refers.data(), io, &number_of};
    pocket_children(
        [](Ref field, void* p) {
          auto* c = static_cast<Ctx*>(p);
          uint32_t offset = (field - c->block) / 4;
          int64_t j = (*c->find)(W(field, 0));
          if (j < 0) return;
          c->copy[offset] = static_cast<uint32_t>(j) + c->io;
          uint64_t bit = c->row * c->count + static_cast<uint64_t>(j);
          c->refers[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
        },
        &c, blocks[i]);
  }
  start[count] = words.size();
  // The result: nothing read from the workspace is used past this point.
  LocalRoots z(2);
  z.set(0, pocket_alloc(ET_NESTED, 1, 2));
  z.set(1, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(count)));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t n = static_cast<uint32_t>(start[i + 1] - start[i]);
    uint32_t shape[2] = {n, 32};
    Ref m = array_alloc(ET_BOOLEAN, 2, shape);
    std::memcpy(pocket_data_as<uint8_t>(m), words.data() + start[i], 4ull * n);
    W(pocket_data(z.get(1)), static_cast<uint32_t>(i)) = m;
  }
  W(pocket_data(z.get(0)), 0) = z.take(1);
  uint32_t shape[2] = {static_cast<uint32_t>(count), static_cast<uint32_t>(count)};
  Ref adj = array_alloc(ET_BOOLEAN, 2, shape);
  if (!refers.empty()) std::memcpy(pocket_data_as<uint8_t>(adj), refers.data(), refers.size());
  W(pocket_data(z.get(0)), 1) = adj;
  result_set(z.take(0));
}

// 16: each pocket reachable from the argument (descending into nested
// arrays and defined functions under option 1), its words in hexadecimal.
void ib_hex_pocket(bool dyadic) {
  int32_t opt = 0;
  if (dyadic) {
    Ref a = slotp(SLOT_LEFT);
    if (!is_array_value(a) || pocket_count(a) != 1) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 16);
    opt = ibeam_int_of(a);
    if (opt < 0 || opt > 7) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 17);
  }
  // The pockets, depth first, argument first; nothing is allocated meanwhile.
  std::vector<std::string> dumps;
  std::vector<Ref> todo{slotp(SLOT_RIGHT)};
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p)) {
      dumps.emplace_back();
      continue;
    }
    uint32_t k = tw_kind(type_word(p));
    if (k == KIND_RECORD && (opt & 4)) TV_SIGNAL(EN_NONCE, 0, "ibeam", 18);
    uint32_t words = block_words(p);
    std::string s;
    for (uint32_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      uint32_t w = W(p, i);
      for (int b = 28; b >= 0; b -= 4) s += kHex[(w >> b) & 15];
    }
    dumps.push_back(std::move(s));
    if (!(opt & 1)) continue;
    if (k == KIND_NESTED) {
      uint32_t n = pocket_count(p);
      for (uint32_t i = n; i-- > 0;) todo.push_back(W(pocket_data(p), i));
    }
  }
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(dumps.size())));
  for (size_t i = 0; i < dumps.size(); ++i) {
    Ref t = pocket_alloc(ET_CHAR8, 1, static_cast<uint32_t>(dumps[i].size()));
    std::memcpy(pocket_data_as<char>(t), dumps[i].data(), dumps[i].size());
    W(pocket_data(z.get(0)), static_cast<uint32_t>(i)) = t;
  }
  result_set(z.take(0));
}

// 49374: 0, the table index of every line, and the last index.
void ib_token_lines(bool) {
  Ref v = slotp(SLOT_RIGHT);
  while (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == 0 && is_pocket_ref(W(v, 3)))
    v = W(v, 3);
  Ref block = 0;
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN) {
    block = deffn_block(v);
  } else if (is_dfn_record(v)) {
    if (is_token_block(W(v, DFR_BODY))) block = W(v, DFR_BODY);
  } else if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_RECORD) {
    TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 49374);
  }
  if (!block) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    result_set(e);
    return;
  }
  std::vector<int16_t> out{0};
  uint32_t n = block_line_count(block);
  for (uint32_t i = 1; i + 1 < n; ++i) out.push_back(static_cast<int16_t>(i));
  if (n > 1) out.push_back(static_cast<int16_t>(n - 1));
  Ref z = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(out.size()));
  std::memcpy(pocket_data_as<int16_t>(z), out.data(), 2 * out.size());
  pocket_squeeze(z);
  result_set(z);
}

}  // namespace

[[gnu::cold]] void ibeam_diag_install() {
  ibeam_register(1234, ib_float_hex, IBEAM_MONADIC);
  ibeam_register(4454, ib_search_state);
  ibeam_register(4074, ib_features, IBEAM_MONADIC);
  ibeam_register(16, ib_hex_pocket);
  ibeam_register(20, ib_xref, IBEAM_MONADIC);
  ibeam_register(49374, ib_token_lines);
}

}  // namespace tv
