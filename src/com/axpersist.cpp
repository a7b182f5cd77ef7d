// The saved state of an exported control: the variables and functions of
// its namespace in the serialised form behind a header of its own. Loading reads the whole
// state into a namespace of its own first, so a damaged or short stream
// changes nothing.
#include <cstring>

#include "com/axexport.h"
#include "base/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "gui/values.h"
#include "gui/store.h"
#include "text/serial.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {
namespace axpersist_detail {

constexpr char kMagic[8] = {'T', 'V', 'K', 'A', 'X', 'S', 'T', '1'};
// A state larger than this (in words) is refused before it is read.
constexpr uint32_t kMaxWords = 1u << 26;
constexpr uint32_t kChunk = 1u << 14;

// The words of a state whose header was read; false when the stream ends
// first. Read a piece at a time, so a count the stream does not back is
// never allocated at once.
bool read_words(bool (*read)(void*, void*, uint32_t), void* ctx, uint32_t count, std::vector<uint32_t>& out) {
  out.clear();
  while (out.size() < count) {
    uint32_t n = std::min<uint32_t>(kChunk, count - static_cast<uint32_t>(out.size()));
    size_t at = out.size();
    out.resize(at + n);
    if (!read(ctx, out.data() + at, n * 4)) return false;
  }
  return true;
}

bool read_header(bool (*read)(void*, void*, uint32_t), void* ctx, uint32_t* count) {
  uint8_t head[12];
  if (!read(ctx, head, sizeof head) || std::memcmp(head, kMagic, 8) != 0) return false;
  std::memcpy(count, head + 8, 4);
  return *count <= kMaxWords;
}

// An expression's value in a namespace (`space` gives it afresh: blocks
// move when the frame is pushed); the error's number, else 0.
template <typename Space>
int run_in(Space space, std::u32string_view text, Ref result_slot) {
  si_push_space_frame();
  ns_switch(space());
  int en = apl_run_text(text, result_slot, true);
  si_pop_space_frame();
  return en;
}

// Reads the names into a namespace made for the purpose: whether they read
// and are variables and functions only (a state holds nothing else, so
// reading it into the object's namespace meets none of its objects).
bool names_read(const std::vector<uint32_t>& words) {
  LocalRoots r(2);
  try {
    r.set(0, ns_create_unparented(0));
    partner_read_names(r.get(0), words);
  } catch (const AplError&) {
    return false;
  }
  double none = 0;
  return run_in([&] { return r.get(0); }, U"0=≢⎕NL 9", r.slot(1)) == 0 && r.get(1) && gui::is_num(r.get(1)) &&
         gui::num_at(r.get(1), 0, &none) && none == 1;
}

struct Bytes {
  const uint8_t* p;
  size_t n;
};
bool bytes_read(void* ctx, void* to, uint32_t n) {
  auto* b = static_cast<Bytes*>(ctx);
  if (b->n < n) return false;
  std::memcpy(to, b->p, n);
  b->p += n;
  b->n -= n;
  return true;
}

}  // namespace axpersist_detail

std::vector<uint8_t> ax_state_bytes(uint32_t h) {
  using namespace axpersist_detail;
  if (!gui::ns_of_object(h)) return {};
  // The variables and functions (its objects are the workspace's, not the
  // state's), copied into a namespace of their own.
  LocalRoots r(1);
  if (run_in([h] { return gui::ns_of_object(h); }, U"⎕NS ⎕NL 2 3", r.slot(0)) != 0 || !r.get(0) || !ns_of_ref(r.get(0))) return {};
  std::vector<uint32_t> words = partner_write_names(ns_of_ref(r.get(0)));
  std::vector<uint8_t> out(12 + words.size() * 4);
  std::memcpy(out.data(), kMagic, 8);
  uint32_t n = static_cast<uint32_t>(words.size());
  std::memcpy(out.data() + 8, &n, 4);
  if (n) std::memcpy(out.data() + 12, words.data(), words.size() * 4);
  return out;
}

bool ax_state_load(uint32_t h, bool (*read)(void*, void*, uint32_t), void* ctx) {
  using namespace axpersist_detail;
  uint32_t count = 0;
  std::vector<uint32_t> words;
  if (!read_header(read, ctx, &count) || !read_words(read, ctx, count, words) || !names_read(words)) return false;
  if (!gui::ns_of_object(h)) return false;
  try {
    partner_read_names(gui::ns_of_object(h), words);
  } catch (const AplError&) {
    return false;
  }
  return true;
}

bool ax_state_check(const uint8_t* data, size_t n) {
  using namespace axpersist_detail;
  Bytes b{data, n};
  uint32_t count = 0;
  std::vector<uint32_t> words;
  return read_header(bytes_read, &b, &count) && read_words(bytes_read, &b, count, words) && names_read(words);
}

}  // namespace tv::com
