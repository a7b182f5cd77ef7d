// 60⌶ and the binding of an auxiliary processor's functions.
#include "fndef/tokenise.h"

#include <cstring>

#include "base/error.h"
#include "engine/state.h"
#include "fndef/dscan.h"
#include "fndef/keywords.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "base/keyq.h"
#include "struct/assign.h"
#include "struct/structutil.h"
#include "sysfn/ibeam.h"
#include "text/overstrike.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

// Splits APL text by scanning a line into the line slot and detokenising it again, collecting what
// is written for one token at a time. lines_of copies the argument into plain strings,
// tokenise_line takes them in turn with one TokeniseState passed along, and texts_vector packs the
// pieces into pockets. The line slot and the LineList word also serve the calling code, so
// tokenise_line parks and restores them. Separately, fix_ap_functions takes names and functions
// from the left and right slots, checks them in one pass and links them to each other in a second.
TokeniseState::TokeniseState() : usage(DFN_USAGE_WORDS, 0) {}

namespace {

// The detokeniser's output, cut at every token.
struct Texts {
  // Text written since the last token ended; token_written empties it, so it holds at most one
  // token's text at a time.
  std::u32string cur;
  std::vector<std::u32string> out;
};

// dscan may deliver a token in several pieces, so they are only appended here; token_written
// decides what becomes of them.
void put_text(void* user, const char32_t* text, uint32_t count, bool) {
  static_cast<Texts*>(user)->cur.append(text, count);
}

// Ends a token: takes the gathered text out of cur by swapping, so that even a token that is
// dropped leaves cur empty for the next one.
void token_written(void* user, uint8_t code, uint32_t value) {
  auto* t = static_cast<Texts*>(user);
  std::u32string s;
  s.swap(t->cur);
  if (code == TK_WHITE || (code == TK_KEYWORD && value == KW_DFN_CONTINUED) || s.empty()) return;
  // Numeric and character constants share these codes; the leading quote tells them apart, and a
  // quoted text must stay whole because its blanks are data.
  if ((code == TK_VECTOR_CONST || code == TK_SCALAR_CONST) && s[0] != U'\'') {
    // A number each.
    for (size_t from = 0; from < s.size();) {
      size_t to = s.find(U' ', from);
      if (to == std::u32string::npos) to = s.size();
      // Adjacent blanks would give empty pieces, which are skipped: "1 2  3" yields "1", "2" and
      // "3".
      if (to > from) t->out.push_back(s.substr(from, to - from));
      from = to + 1;
    }
    return;
  }
  t->out.push_back(std::move(s));
}

// The lines of 60⌶'s argument.
std::vector<std::u32string> lines_of(Ref v, bool* several) {
  // Sets *several only when the argument is a nested vector or a matrix; the caller starts it as
  // false. It decides whether the result is nested once more, so a vector holding one line still
  // gives a vector of one result.
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) TV_SIGNAL(EN_DOMAIN, 0, "tokenise", 1);
  const uint32_t r = pocket_rank(v);
  std::vector<std::u32string> lines;
  if (pocket_kind(v) == KIND_NESTED) {
    if (r != 1) TV_SIGNAL(EN_RANK, 0, "tokenise", 2);
    *several = true;
    const uint32_t n = pocket_count(v);
    for (uint32_t i = 0; i < n; ++i) {
      const Ref x = pocket_data_as<uint32_t>(v)[i];
      // A scalar character passes as a line of length one, since only ranks above 1 are refused.
      if (!is_pocket_ref(x) || pocket_kind(x) != KIND_SIMPLE || !(kElementTypes[pocket_etype(x)].flags & ETF_CHAR) ||
          pocket_rank(x) > 1)
        TV_SIGNAL(EN_DOMAIN, 0, "tokenise", 3);
      lines.push_back(pocket_chars(x));
    }
    return lines;
  }
  // An empty numeric vector stands for an empty line.
  const bool chars = kElementTypes[pocket_etype(v)].flags & ETF_CHAR;
  // Past this test a non-character argument can only be an empty vector, so the matrix code below
  // deals with characters alone.
  if (!chars && !(pocket_count(v) == 0 && r == 1)) TV_SIGNAL(EN_DOMAIN, 0, "tokenise", 4);
  if (r != 1 && r != 2) TV_SIGNAL(EN_RANK, 0, "tokenise", 5);
  const std::u32string all = chars ? pocket_chars(v) : std::u32string();
  if (r == 1) {
    lines.push_back(all);
    return lines;
  }
  *several = true;
  const uint32_t rows = W(v, 3), cols = W(v, 4);
  // Rows are cut from the ravel: with 3 columns, row 2 starts at character 6. A matrix without
  // columns gives an empty line per row.
  for (uint32_t i = 0; i < rows; ++i) lines.push_back(all.substr(static_cast<size_t>(i) * cols, cols));
  return lines;
}

// A vector of character vectors; empty, its prototype is ''.
Ref texts_vector(const std::vector<std::u32string>& texts) {
  LocalRoots r(1);
  const uint32_t n = static_cast<uint32_t>(texts.size());
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  uint32_t* d = pocket_data_as<uint32_t>(r.get(0));
  // An empty nested pocket still has one item, its prototype, which needs a reference of its own
  // on the shared empty vector.
  if (n == 0) {
    pocket_ref(shared_empty_char());
    d[0] = shared_empty_char();
    return r.take(0);
  }
  // The items are cleared before chars_pocket allocates, so that the rooted pocket holds no stray
  // references if the workspace is examined or the allocation fails.
  for (uint32_t i = 0; i < n; ++i) d[i] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref c = chars_pocket(texts[i]);
    pocket_squeeze(c);
    // The data address is taken afresh through the root because the allocation in this turn may
    // have moved the pocket; d must not be used here.
    pocket_data_as<uint32_t>(r.get(0))[i] = c;
  }
  return r.take(0);
}

}  // namespace

std::vector<std::u32string> tokenise_line(TokeniseState& state, const std::u32string& text) {
  // The caller's token line and LineList are set aside while the line is
  // tokenised into the first slot with a LineList of its own.
  LocalRoots r(2);
  Ref ls = line_slot();
  // The interior reference is kept as an offset from its pocket, so it can be rebuilt from
  // wherever the root says the pocket is afterwards.
  const uint32_t saved_offset = slot_pocket(ls) && slot_interior(ls) ? slot_interior(ls) - slot_pocket(ls) : 0;
  r.set(0, slot_pocket(ls));
  // The reference passes to the root without a change of count; clearing the slot keeps the scan
  // from releasing or overwriting the caller's line.
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  r.set(1, sysw(SW_LINE_LIST));
  sysw(SW_LINE_LIST) = 0;
  // Order matters: the LineList and line made here are disposed of while the slot and the system
  // word still refer to them, and only then are the caller's put back.
  auto restore = [&] {
    linelist_free();
    slot_release(ls);
    sysw(SW_LINE_LIST) = r.take(1);
    const Ref back = r.take(0);
    slot_pocket(ls) = back;
    slot_interior(ls) = back ? back + saved_offset : 0;
  };
  Texts t;
  int rc;
  {
    linelist_new();
    Ref cv = chars_pocket(text);
    slot_set(sys_slot(SLOT_RIGHT), cv);
    // An error (WS FULL) leaves the caller's line in place first.
    struct Guard {
      decltype(restore)& f;
      bool armed = true;
      ~Guard() {
        if (armed) f();
      }
    } guard{restore};
    // The depth and usage carried over from the preceding line go in here, so a dfn left open
    // there is continued.
    rc = scan(state.depth, state.usage.data());
    slot_release(sys_slot(SLOT_RIGHT));
    if (rc == SCAN_OK) {
      const Ref line = slot_pocket(ls);
      TokenLineHeader h;
      // The header is copied out of the line so that the depth at its end becomes the starting
      // depth of the next line.
      tl_header_read(tl_data(line), h);
      state.depth[0] = h.dfn_depth;
      DscanOptions o;
      o.token_written = token_written;
      dscan(line, sysw(SW_LINE_LIST), put_text, &t, o);
    }
    // Disarmed first, so that the guard's destructor doesn't restore a second time with roots
    // already taken.
    guard.armed = false;
    restore();
  }
  // Signalled only after the restore, so the caller has its own line and LineList back when the
  // error is raised.
  if (rc != SCAN_OK) TV_SIGNAL(EN_LIMIT, 0, "tokenise", 6);
  return std::move(t.out);
}

void tokenise_ibeam(bool) {
  bool several = false;
  // The lines must be copied out before the loop, because tokenise_line puts its own text in the
  // right slot and then releases it.
  const std::vector<std::u32string> lines = lines_of(slotp(SLOT_RIGHT), &several);
  TokeniseState state;
  std::vector<std::vector<std::u32string>> texts;
  for (const std::u32string& l : lines) texts.push_back(tokenise_line(state, l));
  // A single line leaves exactly one entry in texts, even when it is empty, so texts[0] exists.
  if (!several) {
    slot_set(sys_slot(SLOT_RESULT), texts_vector(texts[0]));
    return;
  }
  LocalRoots r(1);
  const uint32_t n = static_cast<uint32_t>(texts.size());
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  // Clears the prototype's place too when there are no lines, as texts_vector allocates before it
  // is filled.
  for (uint32_t i = 0; i < (n ? n : 1); ++i) pocket_data_as<uint32_t>(r.get(0))[i] = 0;
  if (n == 0) {
    Ref proto = texts_vector({});
    pocket_data_as<uint32_t>(r.get(0))[0] = proto;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref v = texts_vector(texts[i]);
    pocket_data_as<uint32_t>(r.get(0))[i] = v;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
}

// ---------------------------------------------------------------- auxiliary-processor functions

namespace {

constexpr uint32_t kFlagRight = 0x4, kFlagLeft = 0x8, kFlagOptionalLeft = 0x10, kFlagResult = 0x20,
                   kFlagShy = 0x40;

// The syntax flags of an external function, from its type word.
uint32_t syntax_flags(Ref fn) { return (type_word(fn) >> 4) & 0xFFFF; }

// Right, left and result together are 0x2C and pass; 0x28 fails for a left argument without a
// right one, and 0x44 for a shy flag without a result. The final comparison refuses any bit above
// the shy flag.
bool flags_sound(uint32_t f) {
  if (f & 3) return false;
  if ((f & kFlagLeft) && !(f & kFlagRight)) return false;
  if ((f & kFlagOptionalLeft) && !(f & kFlagLeft)) return false;
  if ((f & kFlagShy) && !(f & kFlagResult)) return false;
  return f < 0x80;
}

// The name as a session line composes it (backspaces overstrike, tabs
// expand); empty when it is not one valid name.
std::u32string ap_name(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !(kElementTypes[pocket_etype(v)].flags & ETF_CHAR) ||
      pocket_rank(v) > 1)
    return {};
  std::u32string raw = pocket_chars(v);
  // The composing calls get no length and read up to a NUL, so an embedded one would cut the name
  // short unnoticed.
  if (raw.find(U'\0') != std::u32string::npos) return {};
  const size_t cols = compose_line_length(raw.c_str(), TEXT_W32);
  std::vector<uint32_t> composed(cols + 1, 0);
  compose_line(composed.data(), raw.c_str(), TEXT_W32, cols);
  std::u32string name(composed.begin(), composed.begin() + static_cast<std::ptrdiff_t>(cols));
  // The valid prefix must cover the whole text: "A+B" has a prefix of 1 out of 3 and is refused.
  if (name.empty() || name_prefix_length(name.data(), TEXT_W32, name.size()) != name.size()) return {};
  return name;
}

}  // namespace

void fix_ap_functions() {
  const Ref names = slotp(SLOT_LEFT), fns = slotp(SLOT_RIGHT);
  auto vector_of = [](Ref v) {
    // An empty vector need not be nested, so two empty arguments are accepted and bind nothing.
    return is_pocket_ref(v) && kind_is_array(pocket_kind(v)) && pocket_rank(v) == 1 &&
           (pocket_kind(v) == KIND_NESTED || pocket_count(v) == 0);
  };
  if (!vector_of(names) || !vector_of(fns) || pocket_count(names) != pocket_count(fns))
    TV_SIGNAL(EN_DOMAIN, 0, "fixapfns", 1);
  // Every pair is checked before any is bound.
  const uint32_t n = pocket_count(names);
  std::vector<std::u32string> texts(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Ref fn = pocket_data_as<uint32_t>(fns)[i];
    texts[i] = ap_name(pocket_data_as<uint32_t>(names)[i]);
    if (texts[i].empty()) TV_SIGNAL(EN_DOMAIN, 0, "fixapfns", 2);
    // Four words are the least that hold word 3, where the function's name is stored below.
    if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_EXTFN || block_words(fn) < 4 ||
        !flags_sound(syntax_flags(fn)))
      TV_SIGNAL(EN_DOMAIN, 0, "fixapfns", 3);
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref sym = symtab_lookup(texts[i].data(), static_cast<uint32_t>(texts[i].size()), 4, symbol_create, 0);
    if (!sym) TV_SIGNAL(EN_DOMAIN, 0, "fixapfns", 4);
    pocket_ref(sym);
    // Nothing below allocates: the name takes the function, the function its name.
    const Ref fn = pocket_data_as<uint32_t>(slotp(SLOT_RIGHT))[i];
    // The new references are counted before the old ones are released, so rebinding a function to
    // the name it already has can't free either of them.
    pocket_ref(fn);
    const Ref old_name = W(fn, 3);
    W(fn, 3) = sym;
    const Ref old = W(sym, 5);
    W(sym, 5) = fn;
    set_name_class(sym, NC_FUNCTION);
    // Released last, when the symbol and the function already hold their new values and no longer
    // refer to what may be freed.
    pocket_release(old);
    if (is_pocket_ref(old_name)) pocket_release(old_name);
  }
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  pump_pending_messages();
}

[[gnu::cold]] void tokenise_install() { ibeam_register(60, tokenise_ibeam, IBEAM_MONADIC); }

}  // namespace tv
