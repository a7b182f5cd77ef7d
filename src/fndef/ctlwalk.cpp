// Control-structure walk over a keyword chain.
#include "fndef/ctlwalk.h"

#include <initializer_list>
#include <vector>

#include "fndef/keywords.h"
#include "fndef/token.h"

namespace tv {

namespace {

// A set of keyword codes (codes are below 68).
struct KwSet {
  // Code c is bit c of lo when below 64 and bit c - 64 of hi otherwise; 66, for example, is bit 2
  // of hi.
  uint64_t lo = 0, hi = 0;
  constexpr KwSet() = default;
  constexpr KwSet(std::initializer_list<uint8_t> codes) {
    for (uint8_t c : codes) (c < 64 ? lo : hi) |= uint64_t(1) << (c & 63);
  }
  constexpr KwSet operator|(KwSet o) const {
    KwSet r;
    r.lo = lo | o.lo;
    r.hi = hi | o.hi;
    return r;
  }
  // Callers pass a raw byte from the token block, so c may be as high as 255. Codes from 128 up
  // answer false before the shift, which would be undefined for a count of 64 or more.
  constexpr bool has(uint32_t c) const {
    return c < 64 ? (lo >> c) & 1 : c < 128 && ((hi >> (c - 64)) & 1);
  }
};

// Serves the section row. Closers are tested before nests, so a full set still lets the section's
// own closer end it, and stand still rejects codes that neither open a structure nor stand alone.
KwSet all_keywords() {
  KwSet s;
  s.lo = ~uint64_t(0);
  s.hi = ~uint64_t(0);
  return s;
}

// The values are row indexes in state_row, and is_loop tests a range of them, so the order
// matters. The first two must equal KWALK_FUNCTION and KWALK_IMMEDIATE, which reach the walk as
// plain numbers.
enum State : uint8_t {
  S_TOP = 0,
  S_IMMEDIATE = 1,
  S_IF = 2,
  S_IF_AND = 3,
  S_IF_OR = 4,
  S_ELSEIF_COND = 5,
  S_ELSEIF_BODY = 6,
  S_IF_ELSE = 7,
  S_WHILE = 8,
  S_WHILE_AND = 9,
  S_WHILE_OR = 10,
  S_REPEAT = 11,
  S_UNTIL = 12,
  S_UNTIL_AND = 13,
  S_UNTIL_OR = 14,
  S_FOR = 15,
  S_FOR_BODY = 16,
  S_SELECT = 17,
  S_CASE_COND = 18,
  S_CASE_BODY = 19,
  S_SELECT_ELSE = 20,
  S_TRAP = 21,
  S_TRAP_CASE_COND = 22,
  S_TRAP_CASE_BODY = 23,
  S_TRAP_ELSE = 24,
  S_HOLD = 25,
  S_HOLD_ELSE = 26,
  S_DFN = 27,
  S_DFN_AFTER = 28,
  S_WITH = 29,
  S_CLASS = 30,
  S_INTERFACE = 31,
  S_NAMESPACE = 32,
  S_PROPERTY = 33,
  S_SCRIPT_FN = 35,  // 34 belonged to keyword codes that no row produces
  S_SECTION = 36,
  S_DISPOSABLE = 37,
  S_COUNT = 38,
};

struct Continue {
  uint8_t kw;
  uint8_t to;
  uint8_t recode;  // code written over the keyword, 0 for none
};

// Continue steps end at the first entry whose target is 0 (state 0 is never
// a step's target).
struct StateRow {
  // Five slots are just enough for a dfn's separators. That row has no zero entry to stop at, so
  // there the search ends at the array's bound.
  Continue continues[5];
  // Empty for the states that must first move on to another state, such as S_FOR waiting for
  // KW_IN, and for the until states, which have no closing keyword.
  KwSet closers;
  KwSet nests;
};

// The nested set: what may open or stand one level deeper in a body.
constexpr KwSet kN = {KW_IF,       KW_WHILE, KW_REPEAT,   KW_FOR,  KW_SELECT,
                      KW_GOTO,     KW_RETURN, KW_CONTINUE, KW_LEAVE, KW_DFN_OPEN,
                      KW_TRAP,     KW_HOLD,  KW_WITH,     KW_DISPOSABLE};
constexpr KwSet kDfnOnly = {KW_DFN_OPEN};
constexpr KwSet kEndIf = {KW_ENDIF, KW_END};
constexpr KwSet kEndSelect = {KW_ENDSELECT, KW_END};
constexpr KwSet kEndTrap = {KW_ENDTRAP, KW_END};
constexpr KwSet kEndHold = {KW_ENDHOLD, KW_END};
constexpr KwSet kDfnClose = {KW_DFN_CLOSE, KW_DFN_CLOSE_OP1, KW_DFN_CLOSE_OP2};
#define DFN_STEPS                                                                      \
  {                                                                                    \
    {KW_DFN_GUARD, S_DFN_AFTER, 0}, {KW_DFN_DIAMOND, S_DFN_AFTER, 0},                  \
        {KW_DFN_ALPHA_DEF, S_DFN_AFTER, 0}, {KW_DFN_ERROR_GUARD, S_DFN_AFTER, 0},      \
        {KW_DFN_CONTINUED, S_DFN_AFTER, 0}                                             \
  }

// Rows also encode which continuations may mix: S_IF accepts both KW_ANDIF and KW_ORIF, but
// S_IF_AND has no entry for KW_ORIF, so a condition cannot switch between them until KW_ELSEIF
// starts a new one. The index is not checked, so s must be below S_COUNT.
const StateRow& state_row(uint8_t s) {
  // ORDER State
  static const StateRow rows[S_COUNT] = {
      {{}, {}, {}},  // S_TOP: handled by top_action
      {{}, {}, {}},  // S_IMMEDIATE: likewise
      {{{KW_ANDIF, S_IF_AND, 0}, {KW_ORIF, S_IF_OR, 0}, {KW_ELSEIF, S_ELSEIF_COND, 0},
        {KW_ELSE, S_IF_ELSE, 0}},
       kEndIf, kN},
      {{{KW_ANDIF, S_IF_AND, 0}, {KW_ELSEIF, S_ELSEIF_COND, 0}, {KW_ELSE, S_IF_ELSE, 0}},
       kEndIf, kN},
      {{{KW_ORIF, S_IF_OR, 0}, {KW_ELSEIF, S_ELSEIF_COND, 0}, {KW_ELSE, S_IF_ELSE, 0}},
       kEndIf, kN},
      {{{KW_COND_END, S_ELSEIF_BODY, 0}}, {}, kDfnOnly},
      {{{KW_ANDIF, S_IF_AND, 0}, {KW_ORIF, S_IF_OR, 0}, {KW_ELSEIF, S_ELSEIF_COND, 0},
        {KW_ELSE, S_IF_ELSE, 0}},
       kEndIf, kN},
      {{}, kEndIf, kN},
      {{{KW_ANDIF, S_WHILE_AND, 0}, {KW_ORIF, S_WHILE_OR, 0}, {KW_UNTIL, S_UNTIL, 0}},
       {KW_ENDWHILE, KW_END}, kN},
      {{{KW_ANDIF, S_WHILE_AND, 0}, {KW_UNTIL, S_UNTIL, 0}}, {KW_ENDWHILE, KW_END}, kN},
      {{{KW_ORIF, S_WHILE_OR, 0}, {KW_UNTIL, S_UNTIL, 0}}, {KW_ENDWHILE, KW_END}, kN},
      {{{KW_UNTIL, S_UNTIL, 0}}, {KW_ENDREPEAT, KW_END}, kN},
      // The :Until states close on any other keyword and at the chain's end.
      {{{KW_ANDIF, S_UNTIL_AND, KW_UNTIL_ANDIF}, {KW_ORIF, S_UNTIL_OR, KW_UNTIL_ORIF}}, {}, {}},
      {{{KW_ANDIF, S_UNTIL_AND, KW_UNTIL_ANDIF}}, {}, {}},
      {{{KW_ORIF, S_UNTIL_OR, KW_UNTIL_ORIF}}, {}, {}},
      {{{KW_IN, S_FOR_BODY, 0}, {KW_INEACH, S_FOR_BODY, 0}}, {}, {}},
      {{}, {KW_ENDFOR, KW_END}, kN},
      {{{KW_CASE, S_CASE_COND, 0}, {KW_CASELIST, S_CASE_COND, 0}, {KW_ELSE, S_SELECT_ELSE, 0}},
       kEndSelect, kDfnOnly},
      {{{KW_COND_END, S_CASE_BODY, 0}}, {}, kDfnOnly},
      {{{KW_CASE, S_CASE_COND, 0}, {KW_CASELIST, S_CASE_COND, 0}, {KW_ELSE, S_SELECT_ELSE, 0}},
       kEndSelect, kN},
      {{}, kEndSelect, kN},
      {{{KW_CASE, S_TRAP_CASE_COND, 0}, {KW_CASELIST, S_TRAP_CASE_COND, 0},
        {KW_ELSE, S_TRAP_ELSE, 0}},
       kEndTrap, kN},
      {{{KW_COND_END, S_TRAP_CASE_BODY, 0}}, {}, kDfnOnly},
      {{{KW_CASE, S_TRAP_CASE_COND, 0}, {KW_CASELIST, S_TRAP_CASE_COND, 0},
        {KW_ELSE, S_TRAP_ELSE, 0}},
       kEndTrap, kN},
      {{}, kEndTrap, kN},
      {{{KW_ELSE, S_HOLD_ELSE, 0}}, kEndHold, kN},
      {{}, kEndHold, kN},
      {DFN_STEPS, kDfnClose, kN},
      {DFN_STEPS, kDfnClose, kN},
      {{}, {KW_ENDWITH, KW_END}, kN},
      {{},
       {KW_ENDCLASS},
       {KW_DFN_OPEN, KW_ACCESS, KW_PRAGMA, KW_ATTRIBUTE, KW_CLASS, KW_INTERFACE, KW_NAMESPACE,
        KW_PROPERTY, KW_FIELD, KW_DEL, KW_INCLUDE, KW_USING, KW_SECTION}},
      {{},
       {KW_ENDINTERFACE},
       {KW_ACCESS, KW_PRAGMA, KW_ATTRIBUTE, KW_PROPERTY, KW_FIELD, KW_DEL, KW_USING}},
      {{},
       {KW_ENDNAMESPACE},
       {KW_DFN_OPEN, KW_PRAGMA, KW_CLASS, KW_INTERFACE, KW_NAMESPACE, KW_DEL, KW_USING,
        KW_SECTION}},
      {{}, {KW_ENDPROPERTY}, {KW_ACCESS, KW_IMPLEMENTS, KW_DEL, KW_USING}},
      {{}, {}, {}},  // 34: unused
      {{},
       {KW_DEL},
       kN | KwSet{KW_ACCESS, KW_IMPLEMENTS, KW_PRAGMA, KW_SIGNATURE, KW_ATTRIBUTE, KW_USING,
                  KW_SECTION}},
      {{}, {KW_ENDSECTION}, all_keywords()},
      {{}, {KW_ENDDISPOSABLE, KW_END}, kN},
  };
  return rows[s];
}

// What state 0 does with a keyword: open a structure, or stand alone.
constexpr uint8_t NO_OPEN = 0xFF;
uint8_t opened_state(uint32_t kw) {
  switch (kw) {
    case KW_IF: return S_IF;
    case KW_WHILE: return S_WHILE;
    case KW_REPEAT: return S_REPEAT;
    case KW_FOR: return S_FOR;
    case KW_SELECT: return S_SELECT;
    case KW_TRAP: return S_TRAP;
    case KW_HOLD: return S_HOLD;
    case KW_DFN_OPEN: return S_DFN;
    case KW_WITH: return S_WITH;
    case KW_CLASS: return S_CLASS;
    case KW_INTERFACE: return S_INTERFACE;
    case KW_NAMESPACE: return S_NAMESPACE;
    case KW_PROPERTY: return S_PROPERTY;
    // The same keyword opens and closes this structure: the S_SCRIPT_FN row lists KW_DEL as its
    // closer, so the next one met at that level ends the body instead of opening another.
    case KW_DEL: return S_SCRIPT_FN;
    case KW_SECTION: return S_SECTION;
    case KW_DISPOSABLE: return S_DISPOSABLE;
    default: return NO_OPEN;
  }
}
constexpr KwSet kSingles = {KW_GOTO,      KW_RETURN, KW_ACCESS, KW_IMPLEMENTS, KW_SIGNATURE,
                            KW_ATTRIBUTE, KW_FIELD,  KW_INCLUDE, KW_USING,     45,
                            46,           KW_PRAGMA, KW_CONTINUE, KW_LEAVE};

bool is_until(uint8_t s) { return s == S_UNTIL || s == S_UNTIL_AND || s == S_UNTIL_OR; }
// The range S_WHILE to S_UNTIL_OR takes in the while, repeat and until states; the two for states
// lie outside it and are named separately.
bool is_loop(uint8_t s) {
  return (s >= S_WHILE && s <= S_UNTIL_OR) || s == S_FOR_BODY || s == S_FOR;
}

// Reversal and walk both go through this pair of globals, so swapping them redirects every link
// access but not the writes of depths and codes.
KeywordLinkRead g_read = keyword_link_read;
KeywordLinkWrite g_walk_write = keyword_link_write;

// One open structure.
struct Frame {
  uint8_t state;
  uint8_t depth;
  // False for structures opened at the walk's own level, where there is no earlier keyword whose
  // link must be moved past them.
  bool nested;      // opened one level deeper inside a body
  uint32_t opener;  // its opening keyword (0 for the walk's own level)
  uint32_t prev;    // the last keyword of this structure seen so far
};

// A state machine with an explicit stack. run looks up each keyword in the row of the top frame:
// it continues that structure, closes it, or goes to stand, which pushes a new frame or accepts a
// lone keyword. pop then hands the following position back to the enclosing frame.
class Walk {
 public:
  Walk(uint8_t* data, uint8_t start) : d_(data) { stack_.push_back({start, 0, false, 0, 0}); }

  void run(uint32_t cur) {
    for (;;) {
      // This reference is valid only until the stack changes. stand may push and pop removes the
      // frame, so f must not be used after either call.
      Frame& f = stack_.back();
      if (!cur) {
        // An until condition has no closer, so the chain's end finishes it. Looping again lets an
        // enclosing until frame finish the same way.
        if (is_until(f.state)) {
          close_until(0);
          continue;
        }
        return;  // the end, or an unclosed structure: the walk ends
      }
      uint32_t kw = d_[cur - 1];
      // Must be read before any branch runs, because closing a structure or handling KW_LEAVE
      // overwrites the link at cur.
      uint32_t next = forward(cur);
      const uint8_t s = f.state;
      if (s == S_TOP || s == S_IMMEDIATE) {
        if (!stand(cur, kw, next, 0, false, s == S_IMMEDIATE)) return;
        cur = next;
        continue;
      }
      const StateRow& row = state_row(s);
      const Continue* step = nullptr;
      for (const Continue& c : row.continues) {
        if (!c.to) break;
        if (c.kw == kw) step = &c;
      }
      if (step) {
        // Replaces whatever prev pointed to, so nested structures between the two keywords drop
        // out of this structure's chain.
        g_walk_write(d_, f.prev, cur);
        set_depth(cur, f.depth);
        if (step->recode) d_[cur - 1] = step->recode;
        f.prev = cur;
        f.state = step->to;
        cur = next;
      } else if (is_until(s)) {
        // cur is not advanced: after the pop, the same keyword is looked up again in the enclosing
        // frame's row.
        close_until(cur);  // cur belongs to the enclosing structure
      } else if (row.closers.has(kw)) {
        g_walk_write(d_, f.prev, cur);
        set_depth(cur, f.depth);
        g_walk_write(d_, cur, f.opener);
        pop(next);
        cur = next;
      } else if (row.nests.has(kw)) {
        if (!stand(cur, kw, next, f.depth + 1, true, false)) return;
        cur = next;
      } else {
        unexpected(cur);
        return;
      }
    }
  }

 private:
  // The next keyword of the reversed chain; links only run forwards, so a
  // link that does not is the end of a corrupt chain.
  uint32_t forward(uint32_t p) {
    // Requiring a strictly greater position makes each step advance, so a damaged chain cannot
    // loop.
    uint32_t n = g_read(d_, p);
    return n > p ? n : 0;
  }
  void set_depth(uint32_t p, uint32_t depth) { d_[p - 4] = static_cast<uint8_t>(depth); }

  // A keyword handled as at statement level, at the given depth. Returns
  // false when the walk has ended.
  bool stand(uint32_t cur, uint32_t kw, uint32_t next, uint32_t depth, bool nested,
             bool immediate) {
    uint8_t to = opened_state(kw);
    // Only the outermost level of an immediate line is restricted. Once a dfn is open its own row
    // applies, and other structures may nest inside it.
    if (immediate && to != S_DFN) to = NO_OPEN;
    if (to != NO_OPEN) {
      set_depth(cur, depth);
      // The opener is also the first prev, so the first continuation or closer is linked from it.
      stack_.push_back({to, static_cast<uint8_t>(depth), nested, cur, cur});
      return true;
    }
    if (immediate || !kSingles.has(kw)) {
      unexpected(cur);
      return false;
    }
    set_depth(cur, depth);
    if (kw == KW_CONTINUE || kw == KW_LEAVE) g_walk_write(d_, cur, loop_opener());
    // Moves the enclosing structure's link past this lone keyword. With an opener at 10, KW_RETURN
    // at 20 and the closer at 30, the link at 10 changes from 20 to 30. At the walk's own level
    // prev is 0, which is no keyword position, so the nested test must guard this write.
    if (nested) g_walk_write(d_, stack_.back().prev, next);
    return true;
  }

  // Searches from the innermost frame outwards, so a KW_LEAVE inside an if within a loop still
  // finds the loop.
  uint32_t loop_opener() const {
    for (size_t i = stack_.size(); i-- > 0;)
      if (is_loop(stack_[i].state)) return stack_[i].opener;
    return 0;
  }

  // The structure on top is finished; what follows it is `follows`.
  void pop(uint32_t follows) {
    // Read before pop_back, which destroys the frame; the back() used afterwards is the enclosing
    // one.
    bool nested = stack_.back().nested;
    stack_.pop_back();
    if (nested) g_walk_write(d_, stack_.back().prev, follows);
  }

  // A loop ended by :Until: the last keyword of the condition links back to
  // the loop's opener.
  void close_until(uint32_t follows) {
    Frame& f = stack_.back();
    // With KW_REPEAT at 10, KW_UNTIL at 30 and KW_ANDIF at 40, the links become 10 to 30, 30 to 40
    // and 40 to 10. Without the KW_ANDIF, prev is the KW_UNTIL itself and links straight back.
    g_walk_write(d_, f.prev, f.opener);
    pop(follows);
  }

  void unexpected(uint32_t p) {
    while (p) {
      // Taken before the write below clears the link it comes from. Links written earlier and
      // depths already set are left as they are.
      uint32_t n = forward(p);
      g_walk_write(d_, p, 0);
      p = n;
    }
  }

  uint8_t* d_;
  std::vector<Frame> stack_;
};

}  // namespace

// Position 300 is held as 1 at pos - 3 and 44 at pos - 2. Two bytes limit a link to 65535, and pos
// must be at least 3.
uint32_t keyword_link_read(const uint8_t* data, uint32_t pos) {
  return uint32_t(data[pos - 3]) << 8 | data[pos - 2];
}

void keyword_link_write(uint8_t* data, uint32_t pos, uint32_t link) {
  data[pos - 3] = static_cast<uint8_t>(link >> 8);
  data[pos - 2] = static_cast<uint8_t>(link);
}

// Each old link is read before it is overwritten. A chain 30 to 20 to 10 becomes 10 to 20 to 30,
// with 0 at 30, and 10 is returned.
uint32_t keyword_chain_reverse(uint32_t last, uint8_t* data) {
  uint32_t prev = 0;
  uint32_t p = last;
  while (p) {
    uint32_t n = g_read(data, p);
    if (n >= p) n = 0;  // links run backwards; anything else ends the chain
    g_walk_write(data, p, prev);
    prev = p;
    p = n;
  }
  return prev;
}

void keyword_walk(uint32_t first, uint8_t* data, uint8_t state) {
  Walk(data, state).run(first);
}

namespace {
// The header's kw_head is the line's last keyword, where the backward chain starts; 0 leaves the
// line untouched. Positions count from the pocket's start, hence at(line) and not tl_data(line).
// The walk replaces the backward links that the reversal depends on.
void walk_line(Ref line, uint8_t state) {
  TokenLineHeader h;
  tl_header_read(tl_data(line), h);
  if (!h.kw_head) return;
  uint8_t* data = at<uint8_t>(line);
  keyword_walk(keyword_chain_reverse(h.kw_head, data), data, state);
}
}  // namespace

void line_link_dfns(Ref line) { walk_line(line, KWALK_IMMEDIATE); }

void keyword_links_rewalk(Ref line, KeywordLinkRead read_link, KeywordLinkWrite write_link) {
  KeywordLinkRead saved_read = g_read;
  KeywordLinkWrite saved_write = g_walk_write;
  // Installed before walk_line so that the reversal uses them too, and put back afterwards so that
  // later walks see the previous pair.
  g_read = read_link;
  g_walk_write = write_link;
  walk_line(line, KWALK_FUNCTION);
  g_read = saved_read;
  g_walk_write = saved_write;
}

}  // namespace tv
