// Conversion of images whose characters are classic atomic-vector positions.
#include "persist/classic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dfn.h"
#include "text/serial.h"
#include "ws/constants.h"
#include "ws/symtab.h"
#include "ws/types.h"
#include "ws/walk.h"

namespace tv {

namespace {

// Names the system makes itself, taken byte for byte.
bool internal_name(const uint8_t* s, uint32_t n) {
  // The lengths must agree before memcmp runs, so it reads no further than the n bytes of s.
  static const char* const kNames[] = {" NetUsingHandle", " NetSavedType", " FULLNAME"};
  for (const char* k : kNames)
    if (std::strlen(k) == n && std::memcmp(k, s, n) == 0) return true;
  return false;
}

bool is_char8_array(uint32_t t) { return tw_kind(t) == KIND_SIMPLE && tw_etype(t) == ET_CHAR8; }
// Two bits of the type word are masked out before the comparison, so constant nodes are left out
// whatever those bits hold.
bool is_byte_name(uint32_t t) {
  return tw_kind(t) == KIND_SYMBOL && (t & ~(3u << 25)) != CONST_NODE_TW && !(t & SYM_UTF16);
}
// The word of a symbol block where its name starts: one later when SYM_SECOND is set.
uint32_t name_word(uint32_t t) { return t & SYM_SECOND ? 7 : 6; }

// One block's move, with positions and lengths in words from the start of the image. Free blocks
// have a plan too, and new_at is the block's own start, after the pad.
struct Plan {
  uint32_t old_at, old_len;
  uint32_t new_at, new_len;
  uint32_t pad;  // free words in front of the block
  uint32_t new_type;
  bool free;
};

// Turns a stored address into the one its block moves to. The binary search needs the plans in
// ascending old_at, and the address must be that of a block's start. With base 1000, a block going
// from word 10 to word 13 turns 1040 into 1052.
struct Remap {
  const std::vector<Plan>* plans;
  uint32_t base;
  uint32_t to(uint32_t stored) const {
    uint32_t w = (stored - base) / 4;
    auto it = std::lower_bound(plans->begin(), plans->end(), w,
                               [](const Plan& p, uint32_t x) { return p.old_at < x; });
    return base + 4 * it->new_at;
  }
};

}  // namespace

// Works in two passes: the first walks the whole chain and marks where used blocks start, the
// second follows the references to token lines. Nothing is retyped until the chain has proved
// whole.
bool classic_token_lines(Ref at, uint32_t words, uint32_t base, const uint32_t* sys, uint32_t sys_words,
                         const MovedBlocks& moved) {
  uint32_t* a = wp(at);
  // The chain of blocks, not checked yet: only a reference to the start of
  // a used block is followed.
  std::vector<bool> starts(words, false);
  for (uint32_t w = 0; w < words;) {
    int32_t sw = static_cast<int32_t>(a[w]);
    // A size word is negative for a used block and positive for a free one. Zero would keep the
    // walk in place for ever, and INT32_MIN has no positive counterpart.
    if (sw == 0 || sw == INT32_MIN) return false;
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    // A used block has at least three words, because its type is read from the third.
    if (len > words - w || (sw < 0 && len < 3)) return false;
    starts[w] = sw < 0;
    w += len;
  }
  auto token_line = [&](uint32_t ref) {
    // The search relies on moved being sorted by old address; pairing with 0 finds the first entry
    // for ref.
    auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(ref, 0u));
    if (it != moved.end() && it->first == ref) ref = it->second;
    if (!is_pocket_ref(ref) || ref < base || (ref - base) % 4 || (ref - base) / 4 >= words) return;
    uint32_t w = (ref - base) / 4;
    if (!starts[w]) return;
    uint32_t* b = a + w;
    // Only the element type changes, the bytes stay. classic_convert then no longer sees a char8
    // array and leaves the tokens untranslated. A line referred to twice is skipped the second
    // time.
    if (is_char8_array(b[2]) && tw_rank(b[2]) == 1) b[2] = (b[2] & ~0xF00u) | ET_WCHAR8 << 8;
  };
  for (uint32_t w = 0; w < words;) {
    uint32_t* b = a + w;
    int32_t sw = static_cast<int32_t>(b[0]);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    if (sw < 0) {
      if (b[2] == DFN_TYPE_WORD && len > DFR_CALLER_LINE) {
        token_line(b[DFR_BODY]);
        token_line(b[DFR_CALLER_LINE]);
      } else if (tw_kind(b[2]) == KIND_RECORD && tw_record_class(b[2]) == SI_FUNCTION && len > 7) {
        token_line(b[7]);
      }
    }
    w += len;
  }
  if (sys_words > 3) token_line(sys[3]);
  return true;
}

// First plans every block's new place, then redirects the references, then moves the blocks. The
// planning writes nothing to the image, so when it returns false the arena, sys and *words are as
// they were.
bool classic_convert(Ref at, uint32_t* words, uint32_t cap, uint32_t base, uint32_t* sys, uint32_t sys_words,
                     bool (*is_ref)(uint32_t w), const uint32_t* codes) {
  uint32_t* a = wp(at);
  uint32_t n = *words;

  // Where each used block goes and how long it becomes.
  std::vector<Plan> plans;
  uint64_t cursor = 0;
  for (uint32_t w = 0; w < n;) {
    uint32_t* b = a + w;
    int32_t sw = static_cast<int32_t>(b[0]);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    // Free blocks keep their room, so that no block moves down.
    uint32_t t = sw > 0 ? 0 : b[2], new_len = len, new_type = t, pad = 0;
    if (sw > 0) {
      // stays free
    } else if (is_char8_array(t)) {
      uint32_t rank = tw_rank(t);
      uint64_t count = 1;
      for (uint32_t i = 0; i < rank; ++i) count *= b[3 + i];
      const auto* d = reinterpret_cast<const uint8_t*>(b + 3 + rank);
      // The highest code point present decides the element width; an empty array leaves top at 0
      // and becomes wchar8.
      uint32_t top = 0;
      for (uint64_t i = 0; i < count; ++i) top = std::max(top, codes[d[i]]);
      uint32_t et = top < 256 ? ET_WCHAR8 : top < 65536 ? ET_WCHAR16 : ET_WCHAR32;
      new_type = (t & ~0xF00u) | et << 8;
      new_len = static_cast<uint32_t>(array_pocket_words(new_type, b + 3));
    } else if (is_byte_name(t) && len > name_word(t)) {
      uint32_t first = name_word(t);
      const auto* s = reinterpret_cast<const uint8_t*>(b + first);
      uint32_t k = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(s), 4ull * (len - first)));
      // Room for k two-byte characters and a closing zero, rounded up to words: a name of 5 takes
      // (2 * 6 + 3) / 4 = 3 words. strnlen stops at the block's end if no zero comes before it.
      new_len = first + (2 * (k + 1) + 3) / 4;
      new_type = t | SYM_UTF16;
    }
    // Element data keeps its alignment wherever the block lands.
    if (sw < 0 && kind_is_array(tw_kind(new_type))) {
      uint32_t align = kElementTypes[tw_etype(new_type)].align;
      // Counted in words from address 0, past the three header words and the shape. With align 2,
      // base / 4 + cursor = 101 and rank 1, the data would start at word 105, so pad is 1.
      pad = static_cast<uint32_t>((align - (base / 4 + cursor + 3 + tw_rank(new_type)) % align) % align);
    }
    cursor += pad;
    plans.push_back({w, len, static_cast<uint32_t>(cursor), new_len, pad, new_type, sw > 0});
    cursor += new_len;
    if (cursor > cap) return false;
    w += len;
  }

  // References follow their blocks.
  Remap remap{&plans, base};
  // Done while the blocks still stand at their old places with their old type words, so the fields
  // are found there; the copying below then carries the new values along.
  for (const Plan& p : plans)
    if (!p.free) pocket_children([&remap](Ref field) { W(field, 0) = remap.to(W(field, 0)); }, at + 4 * p.old_at);
  for (uint32_t w = 0; w < sys_words; ++w)
    if (is_ref(w) && is_pocket_ref(sys[w])) sys[w] = remap.to(sys[w]);

  // Blocks only grow, so each moves up: the last first.
  std::vector<uint32_t> old;
  // No block's new place lies below its old one, so going from the last, a write reaches only
  // space whose block has already moved.
  for (size_t i = plans.size(); i-- > 0;) {
    const Plan& p = plans[i];
    // A block's old and new places can overlap, so its words are copied out before the new place
    // is cleared.
    old.assign(a + p.old_at, a + p.old_at + p.old_len);
    uint32_t* o = a + p.new_at;
    if (p.pad) {
      std::memset(o - p.pad, 0, 4ull * p.pad);
      // The pad becomes a free block of its own, which keeps the chain of size words unbroken.
      o[-static_cast<int32_t>(p.pad)] = p.pad;
    }
    std::memset(o, 0, 4ull * p.new_len);
    if (p.free) {
      o[0] = p.new_len;
      continue;
    }
    o[0] = static_cast<uint32_t>(-static_cast<int32_t>(p.new_len));
    o[1] = old[1];
    o[2] = p.new_type;
    uint32_t t = old[2];
    if (is_char8_array(t)) {
      uint32_t rank = tw_rank(t);
      uint64_t count = 1;
      for (uint32_t r = 0; r < rank; ++r) {
        o[3 + r] = old[3 + r];
        count *= old[3 + r];
      }
      const auto* d = reinterpret_cast<const uint8_t*>(old.data() + 3 + rank);
      void* out = o + 3 + rank;
      switch (tw_etype(p.new_type)) {
        case ET_WCHAR8:
          for (uint64_t j = 0; j < count; ++j) static_cast<uint8_t*>(out)[j] = static_cast<uint8_t>(codes[d[j]]);
          break;
        case ET_WCHAR16:
          for (uint64_t j = 0; j < count; ++j) static_cast<uint16_t*>(out)[j] = static_cast<uint16_t>(codes[d[j]]);
          break;
        default:
          for (uint64_t j = 0; j < count; ++j) static_cast<uint32_t*>(out)[j] = codes[d[j]];
          break;
      }
    } else if (p.new_type != t) {  // a one-byte name
      uint32_t first = name_word(t);
      // The words between the type and the name are kept as they are, with references among them
      // already redirected.
      std::memcpy(o + 3, old.data() + 3, 4ull * (first - 3));
      const auto* s = reinterpret_cast<const uint8_t*>(old.data() + first);
      auto* u = reinterpret_cast<uint16_t*>(o + first);
      uint32_t k = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(s), 4ull * (p.old_len - first)));
      bool bytes = internal_name(s, k);
      // The zero after the name is left from the clearing above.
      for (uint32_t j = 0; j < k; ++j) u[j] = static_cast<uint16_t>(bytes ? s[j] : codes[s[j]]);
      // Must come after the loop, as it replaces what codes gave for that byte.
      if (k == 1 && (s[0] == 255 || s[0] == 127)) u[0] = 0xFFFF;
    } else {
      // Blocks whose type stays the same, among them the retyped token lines, are copied word for
      // word.
      std::memcpy(o + 3, old.data() + 3, 4ull * (p.old_len - 3));
    }
  }
  *words = static_cast<uint32_t>(cursor);
  return true;
}

}  // namespace tv
