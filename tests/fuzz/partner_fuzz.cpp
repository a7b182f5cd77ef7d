// Random words as a serialised stream, read in both modes (the first byte
// chooses: odd bytes arrays only; bits 1 and 2 read the rest as written with
// the other byte order and with 64-bit words). Whatever is read must write back to a
// stream that reads again to the same value: written once more it gives
// the same words. With TARVOK_PARTNER_SEEDS=DIR set, the target first
// writes the streams of a few values into DIR as seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "host/install.h"
#include "base/syserror.h"
#include "text/serial.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/ws.h"

namespace {

using namespace tv;
using Words = std::vector<uint32_t>;

bool read_into(Ref slot, const Words& w, bool arrays_only) {
  size_t pos = 0;
  try {
    partner_read(slot, w.data(), w.size(), &pos, arrays_only);
  } catch (const AplError&) {
    slot_release(slot);
    return false;
  }
  return true;
}

Words write_from(Ref slot, bool arrays_only = true) {
  Words out;
  if (is_pocket_ref(slot_pocket(slot))) partner_write(slot, out, arrays_only);
  return out;
}

void write_seed(const char* dir, const std::string& name, Ref v, uint8_t mode) {
  LocalRoots r(1);
  r.set(0, v);
  Words w = write_from(r.slot(0), mode & 1);
  std::string path = std::string(dir) + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&mode, 1, 1, f);
    std::fwrite(w.data(), 4, w.size(), f);
    std::fclose(f);
  }
}

void write_seeds(const char* dir) {
  Ref v = pocket_alloc(ET_INT8, 1, 3);
  for (int i = 0; i < 3; ++i) pocket_data_as<int8_t>(v)[i] = static_cast<int8_t>(i + 1);
  write_seed(dir, "int8", v, 1);
  v = pocket_alloc(ET_FLOAT64, 2, 4);
  W(v, 3) = 2, W(v, 4) = 2;
  for (int i = 0; i < 4; ++i) pocket_data_as<double>(v)[i] = i * 0.25;
  write_seed(dir, "float", v, 0);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  Ref a = pocket_alloc(ET_WCHAR16, 1, 2);
  pocket_data_as<char16_t>(a)[0] = u'A', pocket_data_as<char16_t>(a)[1] = u'⍴';
  W(pocket_data(r.get(0)), 0) = a;
  Ref b = pocket_alloc(ET_BOOLEAN, 1, 9);
  std::memset(wp(b) + 4, 0xA5, 4 * (block_words(b) - 4));
  W(pocket_data(r.get(0)), 1) = b;
  write_seed(dir, "nested", r.take(0), 1);
  // A namespace holding a variable, a function and a namespace of its own.
  r.set(0, ns_create(0));
  {
    LocalRoots c(1);
    c.set(0, pocket_alloc(ET_INT8, 1, 0));
    ns_assign_in(r.get(0), u"v", 1, c.get(0));
    c.set(0, ns_create(0));
    ns_assign_in(r.get(0), u"child", 5, c.get(0));
  }
  uint32_t bad = 0;
  Ref here = ns_current();
  ns_switch(r.get(0));
  if (Ref f = fix_lines({U"r←f x", U"r←x+1"}, &bad)) {
    deffn_bind(f);
    pocket_release(f);
  }
  ns_switch(here);
  write_seed(dir, "namespace", r.take(0), 0);
}

}  // namespace

// Before the corpus is read, so that the seeds written are in it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_maxws = 16ull << 20;
  install_subsystems();
  g_syserror_trapped = 0;
  ws_clear_init();
  if (const char* dir = std::getenv("TARVOK_PARTNER_SEEDS")) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  bool arrays_only = data[0] & 1;
  bool other_order = data[0] & 2, wide = data[0] & 4;
  Words in((size - 1) / 4);
  if (!in.empty()) std::memcpy(in.data(), data + 1, 4 * in.size());
  LocalRoots r(2);
  bool read = false;
  if (other_order || wide) {
    size_t used = 0;
    try {
      partner_read_foreign(r.slot(0), data + 1, size - 1, &used, other_order, wide, arrays_only);
      read = true;
    } catch (const AplError&) {
      slot_release(r.slot(0));
    }
  } else {
    read = read_into(r.slot(0), in, arrays_only);
  }
  if (read && is_pocket_ref(slot_pocket(r.slot(0)))) {
    Words once = write_from(r.slot(0), arrays_only);
    if (!read_into(r.slot(1), once, arrays_only)) std::abort();
    if (write_from(r.slot(1), arrays_only) != once) std::abort();
  }
  r.release();
  slots_release_all();
  ws_check(1);
  return 0;
}
