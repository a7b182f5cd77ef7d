// Random bytes as the stream between a client and a server of another
// process: split into frames (every length bounded), each frame read as a
// call's values. Whatever decodes writes back to the same bytes and reads
// again; nothing read is kept (no leak under the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com/abi.h"
#include "com/comwire.h"

namespace {

using namespace tv::com;

// Interfaces on the wire: numbers below 1000 stand for objects of this side
// that count nothing (a value given up half read releases what it held).
HResult fake_query(void*, const Guid*, void** out) {
  *out = nullptr;
  return E_NOINTERFACE_;
}
uint32_t fake_count(void*) { return 1; }
const IUnknownVtbl kFake = {fake_query, fake_count, fake_count};
struct Fake {
  const IUnknownVtbl* vtbl = &kFake;
};
Fake g_fakes[1000];

uint32_t send_object(void*, void* p) { return static_cast<uint32_t>(static_cast<Fake*>(p) - g_fakes); }
void* take_object(void*, uint32_t id) { return id < 1000 ? &g_fakes[id] : nullptr; }

void clear(Variant& v) { variant_clear(v); }

void values(const std::vector<uint8_t>& f) {
  wire::Objects objects{send_object, take_object, nullptr};
  wire::In in(f.data(), f.size());
  while (!in.done()) {
    Variant v{};
    if (!wire::get_variant(in, v, &objects)) return;
    wire::Out o;
    if (!wire::put_variant(o, v, &objects)) std::abort();
    wire::In again(o.bytes.data(), o.bytes.size());
    Variant w{};
    if (!wire::get_variant(again, w, &objects) || !again.done()) std::abort();
    wire::Out o2;
    if (!wire::put_variant(o2, w, &objects) || o2.bytes != o.bytes) std::abort();
    clear(w);
    clear(v);
  }
  ExcepInfo e{};
  wire::In ex(f.data(), f.size());
  if (wire::get_exception(ex, e)) excepinfo_clear(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The stream fed in two pieces; the frames it holds, then their values.
  wire::FrameReader r;
  size_t cut = size ? data[0] % (size + 1) : 0;
  r.feed(data, cut);
  r.feed(data + cut, size - cut);
  std::vector<uint8_t> f;
  while (r.next(f)) {
    if (f.empty() || f.size() > wire::kMaxFrame) std::abort();
    values(f);
  }
  // Straight as values too (a frame's body).
  values(std::vector<uint8_t>(data, data + size));
  return 0;
}
