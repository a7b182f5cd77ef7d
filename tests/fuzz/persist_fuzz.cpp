// Random bytes as the saved state of an exported control, read as its
// stream Load reads them. The first byte chooses: 0 the bytes as they are;
// 1 the rest behind a good header (its count the words given); 2 a real
// state (a namespace with a variable, a function and a namespace of its
// own) with the rest written over it from the offset the second byte gives;
// 3 the rest as a compound file, each of its streams read as a state; 4 a
// compound file holding the real state, the rest written over it from the
// offset the second and third bytes give, read the same way.
// Whatever is read, nothing is left behind and the workspace checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "com/axexport.h"
#include "com/storage.h"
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

std::vector<uint8_t> g_state, g_file;

void check_stream(const uint8_t* p, size_t n, void*) { com::ax_state_check(p, n); }

// Every stream of the compound file read as a control's state.
void read_file_streams(const std::vector<uint8_t>& bytes) {
  void* stg = nullptr;
  if (com::storage_from_bytes(bytes.data(), bytes.size(), &stg) < 0) return;
  com::storage_each_stream(stg, check_stream, nullptr);
  com::com_release(stg);
}

// The real state in a compound file (in memory: nothing is committed).
bool make_file() {
  void *stg = nullptr, *st = nullptr;
  if (com::storage_create("/nonexistent/persist_fuzz.stg", &stg) < 0) return false;
  auto* s = com::vtbl_of<com::IStorageVtbl>(stg);
  bool ok = s->CreateStream(stg, u"XStreamStorage", com::STGM_CREATE_ | com::STGM_WRITE_, 0, 0, &st) >= 0;
  uint32_t done = 0;
  ok = ok && com::vtbl_of<com::IStreamFullVtbl>(st)->Write(st, g_state.data(), static_cast<uint32_t>(g_state.size()),
                                                             &done) >= 0;
  if (st) com::com_release(st);
  ok = ok && com::storage_to_bytes(stg, &g_file);
  com::com_release(stg);
  return ok;
}

void make_state() {
  LocalRoots r(2);
  r.set(0, ns_create(0));
  r.set(1, pocket_alloc(ET_INT8, 1, 3));
  for (int i = 0; i < 3; ++i) pocket_data_as<int8_t>(r.get(1))[i] = static_cast<int8_t>(i);
  ns_assign_in(r.get(0), u"Count", 5, r.get(1));
  r.set(1, ns_create(0));
  ns_assign_in(r.get(0), u"inner", 5, r.get(1));
  uint32_t bad = 0;
  Ref here = ns_current();
  ns_switch(r.get(0));
  if (Ref f = fix_lines({U"r←Dims", U"r←1000⊥⌊Size"}, &bad)) {
    deffn_bind(f);
    pocket_release(f);
  }
  ns_switch(here);
  std::vector<uint32_t> words = partner_write_names(r.get(0));
  static const char kHead[8] = {'T', 'V', 'K', 'A', 'X', 'S', 'T', '1'};
  g_state.assign(kHead, kHead + 8);
  uint32_t n = static_cast<uint32_t>(words.size());
  g_state.insert(g_state.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
  g_state.insert(g_state.end(), reinterpret_cast<uint8_t*>(words.data()),
                 reinterpret_cast<uint8_t*>(words.data() + words.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_maxws = 16ull << 20;
  install_subsystems();
  g_syserror_trapped = 0;
  ws_clear_init();
  make_state();
  if (!com::ax_state_check(g_state.data(), g_state.size())) std::abort();  // a good state reads
  if (!make_file()) std::abort();                                          // libgsf is there
  void* stg = nullptr;
  size_t streams = 0;
  if (com::storage_from_bytes(g_file.data(), g_file.size(), &stg) < 0) std::abort();
  com::storage_each_stream(
      stg, [](const uint8_t* p, size_t n, void* ctx) { *static_cast<size_t*>(ctx) += com::ax_state_check(p, n); },
      &streams);
  com::com_release(stg);
  if (streams != 1) std::abort();  // the state reads back from the file
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  std::vector<uint8_t> in;
  switch (data[0] % 5) {
    case 0: in.assign(data + 1, data + size); break;
    case 1: {
      in.assign(g_state.begin(), g_state.begin() + 8);
      uint32_t n = static_cast<uint32_t>((size - 1) / 4);
      in.insert(in.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
      in.insert(in.end(), data + 1, data + size);
      break;
    }
    case 3: read_file_streams(std::vector<uint8_t>(data + 1, data + size)); break;
    case 4: {
      in = g_file;
      size_t at = size > 2 ? (data[1] | data[2] << 8) % in.size() : 0;
      for (size_t i = 3; i < size && at < in.size(); ++i, ++at) in[at] = data[i];
      read_file_streams(in);
      in.clear();
      break;
    }
    default: {
      in = g_state;
      size_t at = size > 1 ? data[1] % in.size() : 0;
      for (size_t i = 2; i < size && at < in.size(); ++i, ++at) in[at] = data[i];
      break;
    }
  }
  if (!in.empty() || data[0] % 5 == 0) com::ax_state_check(in.data(), in.size());
  slots_release_all();
  ws_check(1);
  return 0;
}
