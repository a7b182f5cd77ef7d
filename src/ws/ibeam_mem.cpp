// I-beams on workspace memory: statistics (2000), compaction (2002) and
// scribbling over free blocks (127).
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

// Values of a simple numeric array as 64-bit integers (non-integral: DOMAIN).
std::vector<int64_t> int_items(Ref p, const char* loc, int line, bool* all_integral = nullptr) {
  std::vector<int64_t> out;
  // Element types are examined item by item below, so an empty array of any simple type passes and
  // gives an empty vector.
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, loc, line);
  uint32_t n = pocket_count(p);
  Ref d = pocket_data(p);
  out.reserve(n);
  if (all_integral) *all_integral = true;
  for (uint32_t i = 0; i < n; ++i) {
    switch (pocket_etype(p)) {
      // Booleans are packed with the first item in the top bit: item 10 is in byte 1, shifted
      // right by 5.
      case ET_BOOLEAN: out.push_back((at<uint8_t>(d)[i / 8] >> (7 - i % 8)) & 1); break;
      case ET_INT8: out.push_back(at<int8_t>(d)[i]); break;
      case ET_INT16: out.push_back(at<int16_t>(d)[i]); break;
      case ET_INT32: out.push_back(at<int32_t>(d)[i]); break;
      case ET_INT64: out.push_back(at<int64_t>(d)[i]); break;
      case ET_FLOAT64: {
        double x = at<double>(d)[i];
        // NaN fails the first test because it differs from itself; infinities pass that one and
        // fail the second. The bound also keeps the cast below within int64.
        if (x != std::floor(x) || !(std::fabs(x) < 9.2e18)) {
          if (!all_integral) TV_SIGNAL(EN_DOMAIN, 0, loc, line);
          *all_integral = false;
          // The placeholder keeps later items in position; the caller must look at the flag before
          // using the values.
          out.push_back(-1);
        } else {
          out.push_back(static_cast<int64_t>(x));
        }
        break;
      }
      default: TV_SIGNAL(EN_DOMAIN, 0, loc, line);
    }
  }
  return out;
}

// g_end is the address of the end marker, so its four bytes are added.
uint64_t arena_bytes() { return static_cast<uint64_t>(g_end - g_start) + 4; }

// Positions are reported as byte offsets from g_start, not as addresses. An unknown code gives -1
// rather than an error, unlike the setting form in ibeam_memstats.
double memstat(int64_t code) {
  uint64_t used = 0, avail = 0, nused = 0, nfree = 0;
  switch (code) {
    case 0: ws_usage(&used, &avail); return static_cast<double>(avail);
    case 1: ws_usage(&used, nullptr); return static_cast<double>(used);
    case 2: return static_cast<double>(g_compactions);
    case 3: return static_cast<double>(g_collections);
    case 4: {
      // What a collection would free now: count-0 pockets and unreachable ones.
      uint64_t before = 0, after = 0;
      block_counts(&before, nullptr);
      // The collection is really carried out, and the result is the drop in used blocks. The
      // decrement after it keeps this query out of the count that code 3 reports.
      gc();
      --g_collections;
      block_counts(&after, nullptr);
      return static_cast<double>(before - after);
    }
    case 9: block_counts(nullptr, &nfree); return static_cast<double>(nfree);
    case 10: block_counts(&nused, nullptr); return static_cast<double>(nused);
    case 12: return static_cast<double>(g_hint - g_start);
    case 13: return static_cast<double>(arena_bytes());
    case 14: return static_cast<double>(g_high_water - g_start);
    case 15: return static_cast<double>(g_reserved_low);
    case 16: return static_cast<double>(g_soft_limit ? g_soft_limit : g_maxws);
    // A soft limit of 0 means none is set, so the maximum workspace size is reported instead.
    default: return -1;
  }
}

}  // namespace

void ibeam_memstats(bool dyadic) {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!dyadic) {
    if (pocket_rank(right) > 1) TV_SIGNAL(EN_RANK, 0, "memory3", 1046);
    std::vector<int64_t> codes = int_items(right, "memory3", 1046);
    uint32_t rank = pocket_rank(right);
    uint32_t shape[15] = {};
    for (uint32_t i = 0; i < rank; ++i) shape[i] = W(right, 3 + i);
    std::vector<double> vals;
    // All the statistics are taken before the result is allocated, so the result's own space does
    // not show in them. The codes were copied out of the workspace beforehand, so a collection
    // made by code 4 cannot disturb them.
    for (int64_t c : codes) vals.push_back(memstat(c));
    Ref res = array_alloc(ET_FLOAT64, rank, shape);
    for (size_t i = 0; i < vals.size(); ++i) pocket_data_as<double>(res)[i] = vals[i];
    slot_set(sys_slot(SLOT_RESULT), res);
    return;
  }
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "memory3", 1050);
  std::vector<int64_t> codes = int_items(left, "memory3", 1050);
  std::vector<int64_t> vals = int_items(right, "memory3", 1051);
  // A single value serves all the codes; otherwise there must be one value for each code.
  if (vals.size() != 1 && vals.size() != codes.size()) TV_SIGNAL(EN_LENGTH, 0, "memory3", 1051);
  // Validate every pair before changing anything.
  for (size_t i = 0; i < codes.size(); ++i) {
    int64_t v = vals.size() == 1 ? vals[0] : vals[i];
    switch (codes[i]) {
      case 2: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1060); break;
      case 3: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1064); break;
      case 14: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1092); break;
      case 15:
        if (v < 0 || static_cast<uint64_t>(v) > arena_bytes()) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1102);
        break;
      case 16:
        // Zero removes the limit; any other value must lie between the present arena size and
        // g_maxws. With an arena of 1,000,000 bytes and a maximum of 4,000,000, 500,000 is refused
        // and 2,000,000 accepted.
        if (v != 0 && (v < 0 || static_cast<uint64_t>(v) < arena_bytes() || static_cast<uint64_t>(v) > g_maxws))
          TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1116);
        break;
      case 5: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1080); break;
      case 6: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1074); break;
      case 8: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1086); break;
      case 11: if (v != 0) TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1068); break;
      default: TV_SIGNAL(EN_DOMAIN, 0, "memory3", 1120);
    }
  }
  // Only values that passed the first loop get here, so an error leaves every setting as it was.
  // When a code is repeated, its last value stands.
  for (size_t i = 0; i < codes.size(); ++i) {
    int64_t v = vals.size() == 1 ? vals[0] : vals[i];
    switch (codes[i]) {
      case 2: g_compactions = 0; break;
      case 3: g_collections = 0; break;
      // The mark restarts at the current end, not at zero, so code 14 then reports the present
      // extent.
      case 14: g_high_water = g_end; break;
      case 15: g_reserved_low = static_cast<uint64_t>(v); break;
      // A limit equal to g_maxws is stored as 0, the same state as having no limit.
      case 16: g_soft_limit = v == 0 || static_cast<uint64_t>(v) == g_maxws ? 0 : static_cast<uint64_t>(v); break;
      default: break;
    }
  }
  Ref e = shared_empty_num();
  // The shared pocket gets one more count for the result slot's reference.
  pocket_ref(e);
  slot_set(sys_slot(SLOT_RESULT), e);
}

void ibeam_compact(bool dyadic) {
  if (dyadic) TV_SIGNAL(EN_SYNTAX, 24, "memory3", 1207);
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (pocket_count(right) != 1) TV_SIGNAL(EN_LENGTH, 248, "memory3", 1208);
  // Passing the flag keeps int_items from signalling a fractional value itself, so that it is
  // reported below with 248, like a negative one.
  bool integral = true;
  std::vector<int64_t> v = int_items(right, "memory3", 1212, &integral);
  if (!integral || v[0] < 0) TV_SIGNAL(EN_DOMAIN, 248, "memory3", 1212);
  // Bytes are rounded up to whole words: 10 bytes give 3 words. A request of 0 gives 0 and is
  // raised to 1 on the next line.
  int64_t words = (v[0] + 3) / 4;
  if (words < 1) words = 1;
  compact(0, words);
  // The size is read after compaction, so the result is the new arena size in bytes.
  slot_set(sys_slot(SLOT_RESULT), scalar_float(static_cast<double>(arena_bytes())));
}

void ibeam_scribble(bool) {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t t = type_word(right);
  if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "pockutil", 2771);
  if (pocket_count(right) != 0) TV_SIGNAL(EN_LENGTH, 0, "pockutil", 2773);
  // Blocks are walked by their size words: positive for a free block, negative for a used one,
  // zero at the end marker.
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s > 0) {
      // Filling starts at word 1 because the walk still needs the size in word 0. A free block of
      // 5 words has 16 bytes overwritten.
      std::memset(wp(b) + 1, 0xAA, 4ull * (static_cast<uint32_t>(s) - 1));
      b += 4 * static_cast<uint32_t>(s);
    } else {
      // Used blocks are stepped over untouched; their size is the negated word.
      b += 4 * static_cast<uint32_t>(-s);
    }
  }
  Ref one = shared_one();
  pocket_ref(one);
  slot_set(sys_slot(SLOT_RESULT), one);
}

}  // namespace tv
