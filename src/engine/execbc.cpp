// The bytecode executor (see execbc.h). Registers 1 to 3 are the engine's
// left, right and result slots; the local slots are local roots, so the
// values they hold move with compaction like any other.
#include "engine/execbc.h"

#include "engine/bcforeign.h"
#include "engine/bcunit.h"

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/slice.h"
#include "engine/state.h"
#include "engine/ns.h"
#include "engine/localise.h"
#include "engine/loop.h"
#include "fndef/bytecode.h"
#include "fndef/token.h"
#include "ops/fnvalue.h"
#include "scalar/pair.h"
#include "sysfn/sysvars.h"
#include "struct/structural.h"
#include "struct/index.h"
#include "fndef/deffn.h"
#include "platform/eventloop.h"
#include "ws/pockutil.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

uint64_t g_bc_calls = 0;
uint64_t g_bc_handed_over = 0;
bool g_bc_result_shy = false;

namespace {

// Set by the error hook while a compiled call runs: the error is the call's,
// and it is taken back.
bool g_bc_bailing = false;
int g_bc_bail_event = 0;

void bc_error_hook(int en) {
  // (armed again: an error a library's service met is signalled once more
  // where the library returns, and is the run's too)
  g_eng.error_hook = bc_error_hook;
  g_bc_bailing = true;
  g_bc_bail_event = en;
  throw AplError{en, 0, 0, "bytecode", 0};
}

struct GiveUp {};
// A call only the interpreter can make, met where nothing the run did can be
// told apart from its not having run: the interpreter takes the call over
// from the start of the statement making it (the callee's token offset).
struct HandOver {
  uint32_t offset;
};
// The next compiled run declines at once: the call a run handed over is
// being made interpreted.
bool g_bc_decline = false;
// A name the code calls as a function holds a value now, or nothing; top:
// the run's first function calls it (else a function that function called).
struct NameclassChanged {
  bool top;
};

// Compiled calls still to be left to the interpreter after a run that gave
// up: those its interpreted run makes again, while that run is on the SI
// (deeper than the caller whose call gave up).
uint32_t g_bc_skip = 0;
size_t g_bc_skip_depth = 0;

// The system words a primitive may leave holding something when an error
// stops it: the slots and the scratch words the error path empties.
constexpr uint32_t kScratchWords[] = {SW_SCRATCH1, SW_SCRATCH2, SW_SYMNEW1, SW_SYMNEW2, 69u, 70u};

// Which of them held nothing as a compiled call began.
uint32_t empty_words() {
  // (unrolled: each compiled call begins here)
  const uint32_t* sys = wp(SYSBLOCK);
  uint32_t m = 0;
#pragma GCC unroll 16
  for (uint32_t k = 1; k <= 10; ++k) m |= uint32_t{sys[(sys_slot(k) - SYSBLOCK) / 4] == 0} << k;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < std::size(kScratchWords); ++i) m |= uint32_t{sys[kScratchWords[i]] == 0} << (16 + i);
  return m;
}

// Let go what a stopped primitive left in them.
void drop_leftovers(uint32_t empty) {
  for (uint32_t k = 10; k >= 1; --k)
    if (empty >> k & 1) slot_release(sys_slot(k));
  for (uint32_t i = 0; i < std::size(kScratchWords); ++i)
    if (empty >> (16 + i) & 1) release_word(SYSBLOCK + 4 * kScratchWords[i]);
}

constexpr uint32_t kFixed = 5;  // roots before the slots: vector, record, ⍺, ⍵, the old result

constexpr uint32_t kIota = 35;  // the token code of ⍳

inline bool scalar_code(uint32_t c) { return c >= TK_PLUS && c <= TK_NOT_EQUAL && c != TK_COMMENT; }

// The first element of a simple numeric array as an integer; false when it
// is of another type (the interpreter judges those).
bool first_int(Ref c, int64_t* v) {
  if (!is_pocket_ref(c) || pocket_kind(c) != KIND_SIMPLE || pocket_count(c) == 0) return false;
  const uint8_t* p = pocket_data_as<uint8_t>(c);
  switch (pocket_etype(c)) {
    case ET_BOOLEAN: *v = p[0] >> 7; return true;
    case ET_INT8: *v = static_cast<int8_t>(p[0]); return true;
    case ET_INT16: *v = *reinterpret_cast<const int16_t*>(p); return true;
    case ET_INT32: *v = *reinterpret_cast<const int32_t*>(p); return true;
    default: return false;
  }
}

using bcunit::code_length;
using bcunit::code_words;
using bcunit::enterable;
using bcunit::Unit;
using bcunit::unit_of;

// A 0 or 1 held by a simple scalar (or one-element array) of integers; -1
// for anything else (the interpreter judges those).
inline int64_t condition_value(Ref c) {
  if (!is_pocket_ref(c)) return -1;
  const uint32_t tw = type_word(c);
  if (tw_kind(tw) == KIND_SIMPLE && tw_rank(tw) == 0) {
    const uint8_t* p = at<uint8_t>(c + 12);
    switch (tw_etype(tw)) {
      case ET_BOOLEAN: return p[0] >> 7;
      case ET_INT8: return static_cast<int8_t>(p[0]);
      case ET_INT16: return *reinterpret_cast<const int16_t*>(p);
      case ET_INT32: return *reinterpret_cast<const int32_t*>(p);
      default: return -1;
    }
  }
  int64_t b = -1;
  if (pocket_count(c) != 1 || !first_int(c, &b)) return -1;
  return b;
}

// A cell takes a value (its reference); what it held is let go.
inline void set_cell(Ref c, Ref v) {
  const Ref old = slot_pocket(c);
  slot_pocket(c) = v;
  slot_interior(c) = slot_accessor(c) = 0;
  if (is_pocket_ref(old)) pocket_release(old);
}


// The calls a compiled call makes run here too, each with its own cells
// on a stack of root records kept from call to call (no machine-stack
// recursion); this many cells at most, else the interpreter runs it.
constexpr uint32_t kChunkCells = 64, kMaxCells = 1024;
constexpr uint32_t kStride = 4 * LOCALROOT_WORDS;

class Machine {
 public:
  Machine(LocalRoots& r, const Unit& u)
      : uslots_(u.uslots, 0), pooled_(!pool_busy_), boxes_(pooled_ ? pool_ : own_boxes_) {
    pool_busy_ = true;
    boxes_.clear();
    cur_.fn = r.slot(1);
    cur_.vec = r.slot(0);
    cur_.slot0 = r.slot(kFixed);
    cur_.unit = u;
    box_size_ = u.slots + kBoxSlack;
    boxes_.resize(box_size_);
    box_top_ = u.slots;
    // The steps decoded in this run: entries of earlier runs carry another
    // generation.
    std::vector<Op>& ops = pooled_ ? ops_pool_ : own_ops_;
    const uint32_t n = code_length(W(cur_.vec, 0));
    if (ops.size() < n) ops.resize(n);
    if (++ops_gen_ == 0) {
      for (Op& o : ops_pool_) o.gen = 0;
      ops_gen_ = 1;
    }
    gen_ = ops_gen_;
    cur_.ops = ops.data();
  }
  ~Machine() {
    while (!chunks_.empty()) chunks_.pop_back();  // root records go in the order they came
    if (pooled_) pool_busy_ = false;
  }
  // How many calls the run has made.
  uint32_t calls() const { return calls_; }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The cell an operand names, as a 3-word slot (0 for constants). A
  // slot's value held unboxed is put in its cell first, or dropped when
  // the cell is about to be let go or written (keep false).
  [[gnu::always_inline]] Ref slot_cell(uint32_t w, bool keep = true) {
    if (bc_kind(w) == BK_SLOT) {
      const uint32_t k = bc_index(w);
      if (k >= cur_.unit.slots) throw GiveUp{};
      Box& b = box(k);
      if (b.tag) [[unlikely]] {
        if (keep) box_out(k);
        b.tag = 0;
      }
      return cur_.slot0 + kStride * k;
    }
    if (bc_kind(w) == BK_REG) {
      const uint32_t k = bc_index(w);
      return reg_slot(k);
    }
    return 0;
  }
  // A new reference to a constant operand's value.
  [[gnu::always_inline]] Ref constant(uint32_t w) {
    const uint32_t k = bc_index(w);
    Ref v = 0;
    if (bc_kind(w) == BK_NAMEDCONST) {
      if (k <= 1)
        v = sysw(SW_ZERO + k);
      else if (k == 2)
        v = shared_empty_num();
    } else if (bc_kind(w) == BK_INTCONST) {
      if (k > 0xFFFF) throw GiveUp{};
      return scalar_int(static_cast<int32_t>(k));
    } else if (bc_kind(w) == BK_SYSVAR) {
      if (!bc_localisable(k)) throw GiveUp{};
      v = sysvar_get(k);  // a new reference
      if (!is_pocket_ref(v)) throw GiveUp{};
      if (!kind_is_array(tw_kind(type_word(v)))) {
        pocket_release(v);
        throw GiveUp{};
      }
      return v;
    } else if (bc_kind(w) == BK_SYMVAR) {
      return named_value(k);
    } else if (bc_kind(w) == BK_LST) {
      const Ref list = W(W(cur_.fn, 0), cur_.unit.list);  // the names the function was written with
      if (is_pocket_ref(list) && tw_kind(type_word(list)) == KIND_LIST && k < tw_list_count(type_word(list))) {
        const Ref e = W(list, 3 + k);
        if (is_pocket_ref(e)) v = W(e, 5);  // a constant token's entry holds its value
      }
    }
    if (!is_pocket_ref(v) || !kind_is_array(tw_kind(type_word(v)))) throw GiveUp{};
    pocket_ref(v);
    return v;
  }
  static Ref reg_slot(uint32_t reg) {
    static constexpr Ref kRegSlot[4] = {0, sys_slot(SLOT_LEFT), sys_slot(SLOT_RIGHT), sys_slot(SLOT_RESULT)};
    if (reg - 1 > 2) throw GiveUp{};
    return kRegSlot[reg];
  }

  // A jump backwards or a call: an interrupt or the token budget stops
  // the run (the interpreter then runs the call and meets them itself).
  void loop_poll() {
    if ((++passes_ & 1023) == 0) {
      loop::poll_pending();
      forget_sysvars();
    }
    if (g_interrupt_pending && g_interrupts_enabled) {
      g_interrupt_pending = 0;
      g_bc_bail_event = EN_INTERRUPT;
      throw GiveUp{};
    }
    // Another APL thread's turn: the interpreter runs the call and switches
    // at its first poll (the run holds its values in native locals).
    if (slice_due()) throw GiveUp{};
    if (g_eng.token_budget) {
      if (g_eng.token_budget <= 64) throw GiveUp{};
      g_eng.token_budget -= 4;
    }
  }
  void jump_to(uint32_t& ip, uint32_t to, uint32_t n) {
    if (to >= n || to < cur_.unit.start) throw GiveUp{};
    if (to < ip) loop_poll();
    ip = to;
  }

  // Runs the unit; the value ends in the result slot. A defined function's
  // line table (lines words at 5) maps → targets to code.
  void run() {
    save_sysvars(cur_);
    uint32_t ip = cur_.unit.start;
    uint32_t n = code_length(W(cur_.vec, 0));  // the vector may move, but keeps its length
    // Threaded dispatch: the common codes go on to the next word from where
    // they end (one indirect jump each, each predicted on its own); the
    // others, and any code word the table does not name, through the switch.
    const void* ops[32];
    for (const void*& o : ops) o = &&op_switch;
    ops[BC_RET] = &&op_ret;
    ops[BC_LOAD] = &&op_load;
    ops[BC_STORE] = &&op_store;
    ops[BC_EVAL] = &&op_eval;
    ops[BC_JUMPFALSE] = ops[BC_JUMPTRUE] = &&op_test;
    ops[BC_JUMP] = &&op_jump;
    ops[BC_TOKOFF] = &&op_tokoff;
    ops[BC_FORNEXT] = &&op_fornext;
    Ref vec = 0;
    uint32_t w = 0;
#define BC_NEXT()                \
  do {                           \
    vec = W(cur_.vec, 0);        \
    if (ip >= n) throw GiveUp{}; \
    w = code_words(vec)[ip++];   \
    goto* ops[bc_op(w)];         \
  } while (0)
    for (;;) {
      BC_NEXT();
    op_switch:
      rz_out();
      switch (bc_op(w)) {
        case BC_RET:
        op_ret: {
          if (!rz_.tag && slot_empty(SLOT_RESULT)) throw GiveUp{};
          if (stack_.empty() && !cur_.self_depth) {
            g_bc_result_shy = w & 32;
            rz_out();
            restore_sysvars(cur_);
            return;
          }
          ip = leave();
          cur_.clean = false;  // (the caller goes on in this loop)
          n = code_length(W(cur_.vec, 0));
          BC_NEXT();
        }
        case BC_LOAD:
        op_load: {
          const uint32_t reg = bc_reg(w);
          if (reg == BR_LARG && (cur_.ops ? decoded_pair(ip, n) : fused_pair(w, ip, n))) BC_NEXT();
          if (reg == BR_NONE) {
            const Ref c = slot_cell(w, false);
            if (!c) throw GiveUp{};
            slot_release(c);
            BC_NEXT();
          }
          if (reg == BR_FUNC) {
            // The function the next call applies: ∇, or the one a name holds.
            if (bc_kind(w) == BK_OPERAND && bc_index(w) == 0) {
              fnreg_ = cur_.fn;
              BC_NEXT();
            }
            if (bc_kind(w) != BK_SYMFN) throw GiveUp{};
            if (names_itself(bc_index(w))) {
              fnreg_ = cur_.fn;
              BC_NEXT();
            }
            slot_set(fn_root_.slot(0), named_function(bc_index(w)));
            fnreg_ = fn_root_.slot(0);
            BC_NEXT();
          }
          if (reg == BR_RSLT && bc_kind(w) == BK_SLOT && bc_index(w) < cur_.unit.slots && box(bc_index(w)).tag) {
            // A slot's unboxed number as the result: it stays unboxed.
            Box& b = box(bc_index(w));
            if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
            rz_ = b;
            if (!(w & BC_COPY)) b.tag = 0;
            BC_NEXT();
          }
          rz_out();
          const Ref to = reg_slot(reg);
          Ref v;
          if (const Ref c = slot_cell(w)) {
            v = slot_pocket(c);
            if (!is_pocket_ref(v)) throw GiveUp{};  // nothing there (⍺ of a monadic call)
            if (w & BC_COPY)
              pocket_ref(v);
            else
              slot_pocket(c) = slot_interior(c) = slot_accessor(c) = 0;
          } else {
            v = constant(w);
          }
          set_cell(to, v);
          BC_NEXT();
        }
        case BC_STORE:
        op_store: {
          if (bc_kind(w) == BK_SYSVAR) {
            // Only one the unit localised: its value on entry is put back.
            if (bc_reg(w) != BR_RARG || bc_index(w) >= 32 || !(cur_.unit.sysvars >> bc_index(w) & 1) || slot_empty(SLOT_RIGHT))
              throw GiveUp{};
            sysvar_assign(bc_index(w), false);
            forget_sysvars();
            BC_NEXT();
          }
          if (rz_.tag && bc_reg(w) == BR_RSLT && bc_kind(w) == BK_SLOT && bc_index(w) < cur_.unit.slots) {
            // The result's unboxed number into a slot, unboxed.
            const Ref c = cur_.slot0 + kStride * bc_index(w);
            if (slot_pocket(c)) slot_release(c);
            box(bc_index(w)) = rz_;
            if (!(w & BC_COPY)) rz_.tag = 0;
            BC_NEXT();
          }
          rz_out();
          const Ref from = reg_slot(bc_reg(w));
          const Ref c = slot_cell(w, false);
          if (!c || c == from) throw GiveUp{};
          Ref v = slot_pocket(from);
          if (w & BC_COPY) {
            if (is_pocket_ref(v)) pocket_ref(v);
          } else {
            slot_pocket(from) = slot_interior(from) = slot_accessor(from) = 0;
          }
          set_cell(c, v);
          BC_NEXT();
        }
        case BC_EVAL:
        op_eval: {
          const uint32_t f = bc_n(w);
          rz_.tag = 0;  // (every eval lets the result register's value go)
          // (no right argument: a niladic function's call)
          if (slot_empty(SLOT_RIGHT) && (f != 0 || !slot_empty(SLOT_LEFT))) throw GiveUp{};
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          if (f == 0) {
            // (copies: ip and n stay in registers through the loop)
            uint32_t at = ip, len = n;
            call(at, len);
            ip = at;
            n = len;
            BC_NEXT();
          }
          const bool dyadic = !slot_empty(SLOT_LEFT);
          if (f >= TK_SLASH && f <= TK_SLOPE_BAR) {
            // An array's replicate or expand (/ ⌿ \ ⍀).
            if (!dyadic) throw GiveUp{};
            slot_release(sys_slot(SLOT_RESULT));
            replicate_prim(f == TK_SLASH || f == TK_SLOPE, f >= TK_SLOPE);
            slot_release(sys_slot(SLOT_LEFT));
            slot_release(sys_slot(SLOT_RIGHT));
            if (slot_empty(SLOT_RESULT)) throw GiveUp{};
            BC_NEXT();
          }
          if (!bc_pure_primitive(f)) throw GiveUp{};
          if (f == kIota && !dyadic && fused_iota_branch(ip, n)) BC_NEXT();
          slot_release(sys_slot(SLOT_RESULT));
          if (dyadic && scalar_code(f) && scalar_pair_in_slots(f)) {
            slot_move_right_to_result();
            BC_NEXT();
          }
          curfn() = f;
          const int rc = dyadic ? g_prim_dyadic[f]() : g_prim_monadic[f]();
          curfn() = 0;
          forget_sysvars();
          if (rc) throw GiveUp{};
          slot_release(sys_slot(SLOT_LEFT));
          slot_release(sys_slot(SLOT_RIGHT));
          if (slot_empty(SLOT_RESULT)) throw GiveUp{};
          BC_NEXT();
        }
        case BC_INDEX: {
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const Ref a = slotp(SLOT_LEFT);
          if (!g_bracket_index || !is_pocket_ref(a) || slot_empty(SLOT_RIGHT) ||
              (pocket_kind(a) != KIND_SIMPLE && pocket_kind(a) != KIND_NESTED))
            throw GiveUp{};
          slot_release(sys_slot(SLOT_RESULT));
          g_bracket_index(0);  // read
          slot_release(sys_slot(SLOT_LEFT));
          slot_release(sys_slot(SLOT_RIGHT));
          if (slot_empty(SLOT_RESULT)) throw GiveUp{};
          break;
        }
        case BC_JUMPFALSE:
        case BC_JUMPTRUE:
        op_test: {
          // One integer element, 0 or 1; anything else the interpreter judges.
          const int64_t b = condition_value(slotp(SLOT_RIGHT));
          if (b != 0 && b != 1) throw GiveUp{};
          slot_release(sys_slot(SLOT_RIGHT));
          if (b == (bc_op(w) == BC_JUMPTRUE ? 1 : 0)) jump_to(ip, bc_n(w), n);
          BC_NEXT();
        }
        case BC_JUMP:
        op_jump:
          jump_to(ip, bc_n(w), n);
          BC_NEXT();
        case BC_BRANCH: {
          // → value: none when it is empty, else to its first element's
          // line (out of the function when that is no line of it).
          const uint32_t lines = cur_.unit.lines;
          if (!lines || ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const Ref c = slotp(SLOT_RIGHT);
          if (!is_pocket_ref(c) || pocket_kind(c) != KIND_SIMPLE) throw GiveUp{};
          if (pocket_count(c) == 0) {
            if (kElementTypes[pocket_etype(c)].flags & ETF_CHAR) throw GiveUp{};
            slot_release(sys_slot(SLOT_RIGHT));
            break;
          }
          int64_t t = 0;
          if (!first_int(c, &t)) throw GiveUp{};
          slot_release(sys_slot(SLOT_RIGHT));
          const uint32_t line = t >= 1 && t < lines ? static_cast<uint32_t>(t) : 0;
          if (const uint32_t table = bc_n(w)) {
            // The :For and :Select structures the target lies outside of
            // let their values go.
            const uint32_t* code = code_words(vec);
            if (table >= n || bc_op(code[table]) != BC_TABLE || bc_n(code[table]) > n - table - 1) throw GiveUp{};
            for (uint32_t k = 1; k <= bc_n(code[table]); ++k) {
              const uint32_t e = code_words(W(cur_.vec, 0))[table + k];
              const uint32_t s = e & 4095, first = e >> 12 & 1023, last = e >> 22;
              if (s >= cur_.unit.slots) throw GiveUp{};
              if (line >= first && line <= last) continue;
              const Ref cell = slot_cell(bc_move(BC_LOAD, 0, false, BK_SLOT, s), false);
              if (slot_pocket(cell)) slot_release(cell);
            }
          }
          jump_to(ip, code_words(vec)[5 + line], n);
          break;
        }
        case BC_FORSTART: {
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const uint32_t s = bc_n(w) & 4095, u = bc_n(w) >> 12;
          const Ref c = slotp(SLOT_RIGHT);
          if (s >= cur_.unit.slots || u >= cur_.unit.uslots || !is_pocket_ref(c) || !kind_is_array(pocket_kind(c)))
            throw GiveUp{};
          hold_loop_array(s, u, c);
          break;
        }
        case BC_INEACH: {
          // The arrays of :InEach: a nested vector of arrays of one shape
          // (anything else the interpreter judges).
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const uint32_t s = bc_n(w) & 4095, u = bc_n(w) >> 12;
          const Ref c = slotp(SLOT_RIGHT);
          if (s >= cur_.unit.slots || u >= cur_.unit.uslots || !is_pocket_ref(c) || pocket_kind(c) != KIND_NESTED ||
              pocket_rank(c) != 1 || pocket_count(c) == 0)
            throw GiveUp{};
          const Ref first = W(pocket_data(c), 0);
          for (uint32_t j = 0; j < pocket_count(c); ++j) {
            const Ref a = W(pocket_data(c), j);
            if (!is_pocket_ref(a) || !kind_is_array(pocket_kind(a)) || pocket_rank(a) != pocket_rank(first)) throw GiveUp{};
            for (uint32_t r = 0; r < pocket_rank(a); ++r)
              if (pocket_shape(a)[r] != pocket_shape(first)[r]) throw GiveUp{};
          }
          hold_loop_array(s, u, c);
          break;
        }
        case BC_INEACHNEXT: {
          rz_out();
          const uint32_t s = bc_n(w) & 4095, u = bc_n(w) >> 12;
          if (s >= cur_.unit.slots || u >= cur_.unit.uslots || ip >= n || bc_op(code_words(vec)[ip]) != BC_JUMP ||
              box(s).tag)
            throw GiveUp{};
          const Ref cell = cur_.slot0 + kStride * s;
          const Ref v = slot_pocket(cell);
          if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_count(v) == 0) throw GiveUp{};
          uint32_t& counter = uslots_[cur_.uslot_base + u];
          const uint32_t i = counter, arrays = pocket_count(v);
          if (i >= pocket_count(W(pocket_data(v), 0))) break;  // the jump that follows leaves the loop
          counter = i + 1;
          ++ip;
          // Item i of each array (each allocation may move the blocks: read again).
          LocalRoots z(1);
          z.set(0, pocket_alloc(ET_NESTED, 1, arrays));
          for (uint32_t j = 0; j < arrays; ++j) W(pocket_data(z.get(0)), j) = 0;
          for (uint32_t j = 0; j < arrays; ++j) {
            const Ref e = array_item(W(pocket_data(slot_pocket(cell)), j), i);
            W(pocket_data(z.get(0)), j) = e;
          }
          slot_set(sys_slot(SLOT_RESULT), z.take(0));
          break;
        }
        case BC_FORNEXT:
        op_fornext: {
          rz_out();
          const uint32_t s = bc_n(w) & 4095, u = bc_n(w) >> 12;
          if (s >= cur_.unit.slots || u >= cur_.unit.uslots || ip >= n ||
              bc_op(code_words(vec)[ip]) != BC_JUMP)
            throw GiveUp{};
          if (box(s).tag) throw GiveUp{};
          const Ref a = slot_pocket(cur_.slot0 + kStride * s);
          if (!is_pocket_ref(a) || !kind_is_array(pocket_kind(a))) throw GiveUp{};
          uint32_t& counter = uslots_[cur_.uslot_base + u];
          const uint32_t i = counter;
          if (i >= (tw_rank(type_word(a)) == 1 ? W(a, 3) : pocket_count(a))) BC_NEXT();  // the jump that follows leaves the loop
          counter = i + 1;
          ++ip;
          if (item_in_place(a, i, ip, n, cur_.ops ? &cur_.ops[ip - 2] : nullptr)) BC_NEXT();
          slot_set(sys_slot(SLOT_RESULT), array_item(a, i));
          BC_NEXT();
        }
        case BC_ALPHA:
          // A dfn's ⍺←: passed over when ⍺ was given.
          if (cur_.unit.lines) throw GiveUp{};
          if (box(0).tag || slot_pocket(cur_.slot0)) jump_to(ip, bc_n(w), n);
          break;
        case BC_PICK: {
          // (a b …)←v: a scalar's item for every name, else a vector's own.
          const uint32_t k = bc_n(w) & 4095, count = bc_n(w) >> 12;
          const Ref v = slotp(SLOT_RESULT);
          if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v)) || k >= count) throw GiveUp{};
          const uint32_t rank = pocket_rank(v);
          if (rank > 1 || (rank == 1 && pocket_count(v) != count)) throw GiveUp{};
          const Ref item = array_item(v, rank ? k : 0);
          set_cell(sys_slot(SLOT_RIGHT), item);
          break;
        }
        case BC_CASE: {
          // :Case: the :Select value (left) matches the right; :CaseList:
          // it matches one of the right's items.
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const Ref a = slotp(SLOT_LEFT), b = slotp(SLOT_RIGHT);
          if (!is_pocket_ref(a) || !is_pocket_ref(b) || bc_n(w) > 1) throw GiveUp{};
          bool hit = false;
          if (bc_n(w) == 0 || !kind_is_array(pocket_kind(b))) {
            hit = match_arrays(a, b) == 1;
          } else if (pocket_kind(b) == KIND_NESTED) {
            for (uint32_t j = 0; j < pocket_count(b) && !hit; ++j) hit = match_arrays(a, W(pocket_data(b), j)) == 1;
          } else {
            for (uint32_t j = 0, c = pocket_count(b); j < c && !hit; ++j) {
              LocalRoots item(1);
              item.set(0, array_item(slotp(SLOT_RIGHT), j));
              hit = match_arrays(slotp(SLOT_LEFT), item.get(0)) == 1;
            }
          }
          slot_release(sys_slot(SLOT_LEFT));
          slot_release(sys_slot(SLOT_RIGHT));
          const Ref z = sysw(SW_ZERO + (hit ? 1 : 0));
          pocket_ref(z);
          set_cell(sys_slot(SLOT_RESULT), z);
          break;
        }
        case BC_INDEXSET: {
          // Slot n's array with the items the left register's index
          // selects replaced by the right register's value, where it lies
          // when nothing else holds it.
          if (ip >= n || bc_op(code_words(vec)[ip]) != BC_TOKOFF) throw GiveUp{};
          ++ip;
          const uint32_t s = bc_n(w) & 4095, modified = bc_n(w) >> 12;
          if (s >= cur_.unit.slots || modified > 1 || !g_bracket_index || slot_empty(SLOT_LEFT) ||
              slot_empty(SLOT_RIGHT))
            throw GiveUp{};
          const Ref cell = slot_cell(bc_move(BC_LOAD, 0, true, BK_SLOT, s));
          const Ref x = slot_pocket(cell);
          const Ref ix = slotp(SLOT_LEFT);
          if (!is_pocket_ref(x) || (pocket_kind(x) != KIND_SIMPLE && pocket_kind(x) != KIND_NESTED) ||
              !is_pocket_ref(ix) || (pocket_kind(ix) != KIND_SIMPLE && pocket_kind(ix) != KIND_NESTED))
            throw GiveUp{};
          LocalRoots h(2);  // 0 the positions, 1 the value
          {
            const Ref r = sys_slot(SLOT_RIGHT);
            h.set(1, slot_pocket(r));
            slot_pocket(r) = slot_interior(r) = slot_accessor(r) = 0;
          }
          h.set(0, index_array_for(slot_pocket(cell)));
          {
            // The index to the right, the positions to the left: read.
            const Ref l = sys_slot(SLOT_LEFT), r = sys_slot(SLOT_RIGHT);
            slot_pocket(r) = slot_pocket(l);
            slot_pocket(l) = h.take(0);
          }
          slot_release(sys_slot(SLOT_RESULT));
          g_bracket_index(BR_READ);
          slot_release(sys_slot(SLOT_LEFT));
          slot_release(sys_slot(SLOT_RIGHT));
          if (slot_empty(SLOT_RESULT)) throw GiveUp{};
          {
            const Ref z = sys_slot(SLOT_RESULT);
            h.set(0, slot_pocket(z));
            slot_pocket(z) = slot_interior(z) = slot_accessor(z) = 0;
          }
          // x[i]f←v applies f again for a position named again: the
          // interpreter does that.
          if (modified && !distinct_positions(h.get(0), pocket_count(slot_pocket(cell)))) throw GiveUp{};
          indexed_merge_flat(cell, h.get(0), h.slot(1), 1);
          break;
        }
        case BC_STRAND: {
          // The parts read from the right, joined as the interpreter joins
          // them (a vector constant as its items, any other value as one).
          const uint32_t count = bc_n(w);
          if (count < 2 || count > 4095 || ip + count > n) throw GiveUp{};
          slot_release(sys_slot(SLOT_LEFT));
          slot_release(sys_slot(SLOT_RESULT));
          for (uint32_t k = 0; k < count; ++k) {
            const uint32_t o = code_words(W(cur_.vec, 0))[ip + k];
            if (bc_op(o) != BC_LOAD || bc_reg(o) > 1 || bc_kind(o) == BK_REG) throw GiveUp{};
            Ref v;
            if (const Ref c = slot_cell(o)) {
              v = slot_pocket(c);
              if (!is_pocket_ref(v)) throw GiveUp{};
              pocket_ref(v);
            } else {
              v = constant(o);
            }
            const bool one = bc_reg(o) == 0;
            if (k == 0) {
              set_cell(sys_slot(SLOT_LEFT), v);
              pflag_set(FLAG_LEFT_ONE_ITEM, one);
              pflag_set(eng::FLAG_STRAND_GATHERING, false);
            } else {
              set_cell(sys_slot(SLOT_RESULT), v);
              pflag_set(FLAG_ONE_ITEM, one);
              eng::strand_join();
            }
          }
          if (pflag(eng::FLAG_STRAND_GATHERING)) eng::strand_finish();
          const Ref l = sys_slot(SLOT_LEFT), z = sys_slot(SLOT_RESULT);
          slot_release(z);
          slot_pocket(z) = slot_pocket(l);
          slot_pocket(l) = slot_interior(l) = slot_accessor(l) = 0;
          pflag_set(FLAG_LEFT_ONE_ITEM, false);
          pflag_set(FLAG_ONE_ITEM, false);
          ip += count;
          break;
        }
        case BC_OPER:
          if (oper(w, ip, n)) BC_NEXT();
          break;
        case BC_TOKOFF:
        op_tokoff:
          BC_NEXT();
        default:
          throw GiveUp{};
      }
    }
#undef BC_NEXT
  }

 private:
  // A number of a scalar step: an integer of type et (Boolean to int32)
  // in i, or a float64 in d.
  struct Num {
    uint32_t et = 0;
    int32_t i = 0;
    double d = 0;
  };
  // The number a simple Boolean, integer or float64 array holds first
  // (false for any other value).
  [[gnu::always_inline]] static bool pocket_num(Ref p, Num* v) {
    if (!is_pocket_ref(p)) return false;
    const uint32_t tw = type_word(p);
    v->et = tw_etype(tw);
    if ((tw & 0xFF) != KIND_SIMPLE || v->et < ET_BOOLEAN || v->et > ET_FLOAT64) return false;
    if (v->et == ET_FLOAT64)
      std::memcpy(&v->d, at<double>(pocket_data(p)), sizeof v->d);
    else
      v->i = pair_detail::int_value(W(p, 3), v->et);
    return true;
  }
  // A slot's value held unboxed (tag 1: a Boolean, integer or float64
  // scalar; an int16 or int32 one from an array's item squeezed as that
  // item is): the slot's cell is then empty. Only the scalar steps, the
  // moves between slots and the result register and ∇'s argument make and
  // read them; anything else that reads the slot puts the value in the
  // cell first.
  struct Box {
    uint8_t tag = 0;
    bool squeezed = false;
    Num v;
  };
  Box& box(uint32_t k) { return boxes_[cur_.box_base + k]; }
  // A :For's array (c, the right argument's) held in slot s for the loop,
  // its pass count u from the start; the right argument's slot let go.
  void hold_loop_array(uint32_t s, uint32_t u, Ref c) {
    const Ref to = cur_.slot0 + kStride * s;
    box(s).tag = 0;
    slot_set(to, c);
    const Ref from = sys_slot(SLOT_RIGHT);
    slot_pocket(from) = slot_interior(from) = slot_accessor(from) = 0;
    uslots_[cur_.uslot_base + u] = 0;
  }

  // The pocket of number v in the empty cell c: the shared Boolean or
  // small integer where the scalar functions give one.
  static void num_out(Ref c, Num v, bool squeezed) {
    if (v.et == ET_FLOAT64) {
      const Ref z = pocket_alloc(ET_FLOAT64, 0, 1);
      std::memcpy(at<double>(pocket_data(z)), &v.d, sizeof v.d);
      set_cell(c, z);
      return;
    }
    if (v.et == ET_BOOLEAN) {
      const Ref z = v.i ? shared_one() : shared_zero();
      pocket_ref(z);
      set_cell(c, z);
      return;
    }
    if (v.et == ET_INT8) {
      Ref z = pair_detail::cached_int8(v.i);
      set_cell(c, z ? z : pair_detail::scalar_int_cold(v.i));
      return;
    }
    Ref z = free_list_pop(4);
    if (z)
      W(z, 1) = 1;
    else
      z = pocket_alloc(v.et, 0, 1);
    W(z, 2) = array_type_word(v.et, 0) | (squeezed ? POCKET_SQUEEZED : 0);
    W(z, 3) = v.et == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(v.i)) : static_cast<uint32_t>(v.i);
    set_cell(c, z);
  }
  // Slot k's unboxed value into its cell.
  void box_out(uint32_t k) {
    Box& b = box(k);
    num_out(cur_.slot0 + kStride * k, b.v, b.squeezed);
    b.tag = 0;
  }
  // Number v as slot k's value: unboxed where it is an int16, int32 or
  // float64, else the shared scalar in the cell.
  [[gnu::always_inline]] void num_to_slot(uint32_t k, Num v, bool squeezed) {
    const Ref c = cur_.slot0 + kStride * k;
    if (slot_pocket(c)) slot_release(c);
    Box& b = box(k);
    if (v.et == ET_INT16 || v.et == ET_INT32 || v.et == ET_FLOAT64) {
      b.tag = 1;
      b.squeezed = squeezed;
      b.v = v;
    } else {
      b.tag = 0;
      num_out(c, v, false);
    }
  }

  // The number an operand names (a slot, a register or a constant) where
  // it is a simple scalar of Boolean to float64; false otherwise.
  bool num_of(uint32_t w, Num* v) {
    const uint32_t k = bc_index(w);
    Ref p = 0;
    switch (bc_kind(w)) {
      case BK_SLOT:
        if (k >= cur_.unit.slots) return false;
        if (box(k).tag) {
          *v = box(k).v;
          return true;
        }
        p = slot_pocket(cur_.slot0 + kStride * k);
        break;
      case BK_REG:
        if (k - 1 > 2) return false;
        if (k == BR_RSLT && rz_.tag) {
          *v = rz_.v;
          return true;
        }
        p = slot_pocket(reg_slot(k));
        break;
      case BK_NAMEDCONST:
        if (k > 1) return false;
        p = sysw(SW_ZERO + k);
        break;
      case BK_INTCONST: {
        const Ref cache = sysw(SW_INT_CACHE);
        if (!is_pocket_ref(cache) || static_cast<int32_t>(k) < g_cache_lo || static_cast<int32_t>(k) > g_cache_hi)
          return false;
        p = W(cache, 4 + static_cast<uint32_t>(static_cast<int32_t>(k) - g_cache_lo));
        break;
      }
      case BK_LST: {
        const Ref list = W(W(cur_.fn, 0), cur_.unit.list);
        if (!is_pocket_ref(list) || tw_kind(type_word(list)) != KIND_LIST || k >= tw_list_count(type_word(list)))
          return false;
        const Ref e = W(list, 3 + k);
        if (!is_pocket_ref(e)) return false;
        p = W(e, 5);
        break;
      }
      default: return false;
    }
    return pocket_num(p, v);
  }
  // The operand a move takes: its cell is let go (its unboxed value
  // dropped).
  void take(uint32_t w) {
    if (w & BC_COPY) return;
    if (bc_kind(w) == BK_SLOT) {
      box(bc_index(w)).tag = 0;
      slot_release(cur_.slot0 + kStride * bc_index(w));
    } else if (bc_kind(w) == BK_REG) {
      if (bc_index(w) == BR_RSLT) rz_.tag = 0;
      slot_release(reg_slot(bc_index(w)));
    }
  }
  // The slot of "rel slot[c]" followed by "mov slot[c], Rslt" at code word
  // i; -1 when those are not the words there.
  int32_t store_target(const uint32_t* code, uint32_t i, uint32_t n) {
    if (i + 1 >= n) return -1;
    const uint32_t r = code[i], s = code[i + 1];
    if (bc_op(r) != BC_LOAD || bc_reg(r) != BR_NONE || bc_kind(r) != BK_SLOT || bc_op(s) != BC_STORE ||
        bc_reg(s) != BR_RSLT || (s & BC_COPY) || bc_kind(s) != BK_SLOT || bc_index(s) != bc_index(r) ||
        bc_index(r) >= cur_.unit.slots)
      return -1;
    return static_cast<int32_t>(bc_index(r));
  }

  // + - × or a comparison (f) of numbers a and b as the scalar functions
  // give it where they take the values whole: two integers (Boolean to
  // int32) by the integer routes; a float64 with a float64 or int8 to int32
  // under + - × where the value is a normal finite number (the general
  // path decides a zero's sign, an overflow and a subnormal) and ⎕FR is
  // 645. False where the general path must decide.
  [[gnu::always_inline]] bool num_pair(uint32_t f, const Num& a, const Num& b, Num* z, bool fast = g_scalar_fast_path) {
    if (!fast) return false;
    if (a.et <= ET_INT32 && b.et <= ET_INT32) {
      // (one jump on f: the chains of tests cost more than the sums)
      const int64_t x = a.i, y = b.i;
      int64_t v;
      switch (f) {
        case TK_PLUS: v = x + y; break;
        case TK_MINUS: v = x - y; break;
        case TK_TIMES: v = x * y; break;
        case TK_LESS: z->i = x < y; z->et = ET_BOOLEAN; return true;
        case TK_LESS + 1: z->i = x <= y; z->et = ET_BOOLEAN; return true;
        case TK_LESS + 2: z->i = x == y; z->et = ET_BOOLEAN; return true;
        case TK_LESS + 3: z->i = x >= y; z->et = ET_BOOLEAN; return true;
        case TK_LESS + 4: z->i = x > y; z->et = ET_BOOLEAN; return true;
        case TK_LESS + 5: z->i = x != y; z->et = ET_BOOLEAN; return true;
        default: return false;
      }
      z->et = pair_detail::int_result_type(f, a.et, b.et, v);
      z->i = static_cast<int32_t>(v);
      return z->et != 0;
    }
    if (f - TK_PLUS > 2 || a.et < ET_INT8 || b.et < ET_INT8 || fr() == 1287) return false;
    const double x = a.et == ET_FLOAT64 ? a.d : a.i, y = b.et == ET_FLOAT64 ? b.d : b.i;
    z->d = f == TK_PLUS ? x + y : f == TK_MINUS ? x - y : x * y;
    z->et = ET_FLOAT64;
    return std::fabs(z->d) >= DBL_MIN && std::fabs(z->d) <= DBL_MAX;
  }

  // "cpy Larg, a; cpy Rarg, b; eval f; tokoff" where f is + - × or a
  // comparison and a and b are numeric scalars: the value the scalar
  // functions give, made at once. When the words that follow store it in
  // a slot, it goes there (unboxed where it is no shared scalar); when
  // they test it, the jump is taken. False, nothing done, for anything
  // else. ip stands past the first word.
  bool fused_pair(uint32_t w, uint32_t& ip, uint32_t n) {
    const uint32_t* code = code_words(W(cur_.vec, 0));
    if (ip + 2 >= n) return false;
    const uint32_t w1 = code[ip], w2 = code[ip + 1];
    if (bc_op(w1) != BC_LOAD || bc_reg(w1) != BR_RARG || bc_op(w2) != BC_EVAL || bc_op(code[ip + 2]) != BC_TOKOFF)
      return false;
    const uint32_t f = bc_n(w2);
    if (!(f - TK_PLUS <= 2 || f - TK_LESS <= 5) || !slot_empty(SLOT_LEFT) || !slot_empty(SLOT_RIGHT)) return false;
    if (!(w & BC_COPY) && !(w1 & BC_COPY) && bc_kind(w) == bc_kind(w1) && bc_index(w) == bc_index(w1)) return false;
    Num a, b, z;
    if (!num_of(w, &a) || !num_of(w1, &b) || !num_pair(f, a, b, &z)) return false;
    const uint32_t nx = ip + 3;
    const int32_t target = store_target(code, nx, n);
    const bool test = target < 0 && nx + 1 < n && z.et == ET_BOOLEAN &&
                      code[nx] == bc_move(BC_LOAD, BR_RARG, false, BK_REG, BR_RSLT) &&
                      (bc_op(code[nx + 1]) == BC_JUMPFALSE || bc_op(code[nx + 1]) == BC_JUMPTRUE);
    const uint32_t jump = test ? code[nx + 1] : 0;
    // The arguments a move takes are let go, and the result register is
    // emptied as the call would.
    take(w);
    take(w1);
    drop_result();
    if (test) {
      ip = nx + 2;
      if ((z.i != 0) == (bc_op(jump) == BC_JUMPTRUE)) jump_to(ip, bc_n(jump), n);
      return true;
    }
    if (target >= 0) {
      num_to_slot(static_cast<uint32_t>(target), z, false);
      ip = nx + 2;
    } else {
      num_out(sys_slot(SLOT_RESULT), z, false);
      ip = nx;
    }
    return true;
  }

  // "eval ⍳" of a 0 or 1 whose value a label multiplies and → takes
  // (→label×⍳condition, ⎕IO 1): the branch is taken, or not, at once.
  // False, nothing done, for anything else. ip stands past the tokoff.
  bool fused_iota_branch(uint32_t& ip, uint32_t n) {
    const uint32_t lines = cur_.unit.lines;
    if (!lines || ip + 7 >= n) return false;
    const uint32_t* code = code_words(W(cur_.vec, 0));
    const uint32_t st = code[ip], l = code[ip + 1], r = code[ip + 2];
    if (bc_op(st) != BC_STORE || bc_reg(st) != BR_RSLT || bc_kind(st) != BK_SLOT || (st & BC_COPY) ||
        bc_index(st) >= cur_.unit.slots || bc_op(l) != BC_LOAD || bc_reg(l) != BR_LARG || bc_kind(l) != BK_INTCONST ||
        r != bc_move(BC_LOAD, BR_RARG, true, BK_SLOT, bc_index(st)) || bc_op(code[ip + 3]) != BC_EVAL ||
        bc_n(code[ip + 3]) != TK_TIMES ||
        bc_op(code[ip + 4]) != BC_TOKOFF || code[ip + 5] != bc_move(BC_LOAD, BR_RARG, false, BK_REG, BR_RSLT) ||
        bc_op(code[ip + 6]) != BC_BRANCH || bc_op(code[ip + 7]) != BC_TOKOFF)
      return false;
    const Ref c = slotp(SLOT_RIGHT);
    if (!is_pocket_ref(c) || tw_rank(type_word(c)) != 0) return false;
    const int64_t b = condition_value(c);
    if ((b != 0 && b != 1) || io() != 1) return false;
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
    box(bc_index(st)).tag = 0;
    slot_release(cur_.slot0 + kStride * bc_index(st));
    ip += 8;
    if (b) {
      const uint32_t t = bc_index(l);
      jump_to(ip, code_words(W(cur_.vec, 0))[5 + (t >= 1 && t < lines ? t : 0)], n);
    }
    return true;
  }

  // An operand of a decoded step: a slot, a constant read once, or any
  // other (read as num_of reads it).
  struct Opnd {
    uint32_t word = 0, slot = 0;
    uint8_t how = 2;  // 0 a slot, 1 a constant, 2 another, 3 the result register
    bool take = false;  // a move: the operand is let go
    Num c;
  };
  // "cpy Larg, a; cpy Rarg, b; eval f; tokoff" (f + - × or a comparison)
  // and what uses its value, decoded once per run: the words are checked
  // then, the numbers as the step runs.
  // Between the steps, the words that only move the result register's
  // unboxed number (OP_TO_RSLT "cpy Rslt, slot[k]", OP_FROM_RSLT "mov
  // slot[k], Rslt"), a tokoff and a ∇ call's ret run in the steps' loop too.
  // Also run there: a jump (OP_JUMP) and :For's next item of an integer
  // vector stored in a slot (OP_FOR: a.slot the vector's slot, b.slot the
  // pass count's uslot).
  enum : uint8_t { OP_PLAIN = 0, OP_PAIR = 1, OP_FOR = 2, OP_SKIP, OP_TO_RSLT, OP_FROM_RSLT, OP_RET, OP_JUMP };
  enum : uint8_t { USE_RESULT, USE_STORE, USE_TEST, USE_BRANCH, USE_RIGHT, USE_CALL, USE_CALL2, USE_CALL_NAMED, USE_CALL2_NAMED };
  struct Op {
    uint32_t gen = 0;  // the run that decoded it
    uint8_t kind = OP_PLAIN, f = 0, use = USE_RESULT;
    bool jump_true = false;  // USE_CALL: the call is the function's last act
    // The step's operands are slots or constants, neither let go, and its
    // value is stored, tested or branched on: the typed kernel runs it.
    bool kernel = false;
    // The kernels' loop is entered here: a test is met there after a jump
    // or a step (a dfn's guard alone would not pay for the call).
    bool enter = false;
    Opnd a, b;
    uint32_t target = 0;  // the slot stored, or the jump's target
    uint32_t next = 0;    // where the run goes on after the use
    uint32_t result_next = 0;  // after the step alone (its value in the result register)
    uint32_t tmp = 0;     // →label×⍳condition: the slot holding ⍳'s value
    uint32_t name = 0;    // USE_CALL_NAMED, USE_CALL2_NAMED: the name called (its list entry + 1)
  };

  // :For's next item i of a, an integer vector, when the words after the
  // loop's jump (ip) store it in a slot: held unboxed there when it is no
  // shared small integer.
  // The words read once a run where the loop's word has an entry of the
  // decoded steps (e), as OP_FOR: target holds the slot + 1, 0 for none.
  bool item_in_place(Ref a, uint32_t i, uint32_t& ip, uint32_t n, Op* e) {
    const uint32_t tw = type_word(a);
    if ((tw & 0xFF) != (KIND_SIMPLE | 1u << 4) || (tw_etype(tw) != ET_INT16 && tw_etype(tw) != ET_INT32)) return false;
    int32_t target;
    if (e && (e->gen == gen_ || (decode(*e, ip - 2, n), true)) && e->kind == OP_FOR) {
      target = static_cast<int32_t>(e->target) - 1;
    } else {
      target = store_target(code_words(W(cur_.vec, 0)), ip, n);
    }
    if (target < 0) return false;
    const Ref d = pocket_data(a);
    Num v;
    v.i = tw_etype(tw) == ET_INT16 ? at<int16_t>(d)[i] : at<int32_t>(d)[i];
    if (v.i == static_cast<int8_t>(v.i)) return false;  // the shared small integers
    v.et = v.i == static_cast<int16_t>(v.i) ? ET_INT16 : ET_INT32;
    slot_release(sys_slot(SLOT_RESULT));
    num_to_slot(static_cast<uint32_t>(target), v, true);
    ip += 2;
    return true;
  }

  bool decode_operand(uint32_t w, Opnd* o) {
    o->word = w;
    o->take = !(w & BC_COPY);
    switch (bc_kind(w)) {
      case BK_SLOT:
        if (bc_index(w) >= cur_.unit.slots) return false;
        o->how = 0;
        o->slot = bc_index(w);
        return true;
      case BK_NAMEDCONST:
      case BK_INTCONST:
      case BK_LST:
        if (!num_of(w, &o->c)) return false;
        o->how = 1;
        return true;
      case BK_REG:
        o->how = bc_index(w) == BR_RSLT ? 3 : 2;
        return true;
      default:
        o->how = 2;
        return true;
    }
  }

  // The word at p decoded into o: a step (from a "cpy Larg" word), a move
  // between steps, or one the run loop does.
  void decode(Op& o, uint32_t p, uint32_t n) {
    o.gen = gen_;
    o.kind = OP_PLAIN;
    o.kernel = o.enter = false;
    const uint32_t* code = code_words(W(cur_.vec, 0));
    if (p >= n) return;
    if (const uint32_t m = code[p]; bc_op(m) == BC_TOKOFF) {
      o.kind = OP_SKIP;
      return;
    } else if (bc_op(m) == BC_JUMP) {
      o.kind = OP_JUMP;
      o.target = bc_n(m);
      return;
    } else if (bc_op(m) == BC_FORNEXT) {
      // "fornext s, u; jump out; rel slot[k]; mov slot[k], Rslt".
      const uint32_t s = bc_n(m) & 4095, u = bc_n(m) >> 12;
      if (s < cur_.unit.slots && u < cur_.unit.uslots && p + 1 < n && bc_op(code[p + 1]) == BC_JUMP) {
        o.kind = OP_FOR;
        o.a.slot = s;
        o.b.slot = u;
        o.target = static_cast<uint32_t>(store_target(code, p + 2, n) + 1);
        o.next = p + 4;
      }
      return;
    } else if (bc_op(m) == BC_RET && !(m & 32)) {  // (a shy one: the step's loop leaves it)
      o.kind = OP_RET;
      return;
    } else if (bc_kind(m) == BK_SLOT && bc_index(m) < cur_.unit.slots &&
               ((bc_op(m) == BC_LOAD && bc_reg(m) == BR_RSLT) || (bc_op(m) == BC_STORE && bc_reg(m) == BR_RSLT))) {
      o.kind = bc_op(m) == BC_LOAD ? OP_TO_RSLT : OP_FROM_RSLT;
      o.target = bc_index(m);
      o.jump_true = m & BC_COPY;
      return;
    }
    if (p + 3 >= n) return;
    const uint32_t w = code[p], w1 = code[p + 1], w2 = code[p + 2];
    if (bc_op(w) != BC_LOAD || bc_reg(w) != BR_LARG || bc_op(w1) != BC_LOAD || bc_reg(w1) != BR_RARG ||
        bc_op(w2) != BC_EVAL || bc_op(code[p + 3]) != BC_TOKOFF)
      return;
    const uint32_t f = bc_n(w2);
    if (!(f - TK_PLUS <= 2 || f - TK_LESS <= 5)) return;
    if (!(w & BC_COPY) && !(w1 & BC_COPY) && bc_kind(w) == bc_kind(w1) && bc_index(w) == bc_index(w1)) return;
    if (!decode_operand(w, &o.a) || !decode_operand(w1, &o.b)) return;
    o.f = static_cast<uint8_t>(f);
    const uint32_t nx = p + 4;
    o.result_next = nx;
    o.use = USE_RESULT;
    const uint32_t mov_rslt = bc_move(BC_LOAD, BR_RARG, false, BK_REG, BR_RSLT);
    if (const int32_t target = store_target(code, nx, n); target >= 0) {
      o.use = USE_STORE;
      o.target = static_cast<uint32_t>(target);
      o.next = nx + 2;
    } else if (const uint32_t m = nx < n ? code[nx] : 0; bc_op(m) == BC_STORE && bc_reg(m) == BR_RSLT &&
                                                         !(m & BC_COPY) && bc_kind(m) == BK_SLOT &&
                                                         bc_index(m) < cur_.unit.slots) {
      // "mov slot[k], Rslt" alone (the slot's first value): stored as above.
      o.use = USE_STORE;
      o.target = bc_index(m);
      o.next = nx + 1;
    } else if (nx + 1 < n && code[nx] == mov_rslt &&
               (bc_op(code[nx + 1]) == BC_JUMPFALSE || bc_op(code[nx + 1]) == BC_JUMPTRUE)) {
      o.use = USE_TEST;
      o.jump_true = bc_op(code[nx + 1]) == BC_JUMPTRUE;
      o.target = bc_n(code[nx + 1]);
      o.next = nx + 2;
      // A guard's value: "tokoff; cpy Rslt, slot[k]; ret" where the test
      // lets the run go on (tmp: k + 1, 0 for none).
      o.tmp = 0;
      if (const uint32_t g = nx + 2; g + 2 < n && bc_op(code[g]) == BC_TOKOFF && bc_op(code[g + 1]) == BC_LOAD &&
                                     bc_reg(code[g + 1]) == BR_RSLT && bc_kind(code[g + 1]) == BK_SLOT &&
                                     bc_index(code[g + 1]) < cur_.unit.slots && code[g + 2] == bc_word(BC_RET, 0))
        o.tmp = bc_index(code[g + 1]) + 1;
    } else if (const uint32_t q = nx + 3, lines = cur_.unit.lines;
               lines && q + 7 < n && code[nx] == mov_rslt && bc_op(code[nx + 1]) == BC_EVAL &&
               bc_n(code[nx + 1]) == kIota && bc_op(code[nx + 2]) == BC_TOKOFF) {
      // →label×⍳condition, as fused_iota_branch takes it.
      const uint32_t st = code[q], l = code[q + 1], r = code[q + 2];
      if (bc_op(st) == BC_STORE && bc_reg(st) == BR_RSLT && bc_kind(st) == BK_SLOT && !(st & BC_COPY) &&
          bc_index(st) < cur_.unit.slots && bc_op(l) == BC_LOAD && bc_reg(l) == BR_LARG &&
          bc_kind(l) == BK_INTCONST && r == bc_move(BC_LOAD, BR_RARG, true, BK_SLOT, bc_index(st)) &&
          bc_op(code[q + 3]) == BC_EVAL && bc_n(code[q + 3]) == TK_TIMES && bc_op(code[q + 4]) == BC_TOKOFF &&
          code[q + 5] == mov_rslt && bc_op(code[q + 6]) == BC_BRANCH && bc_op(code[q + 7]) == BC_TOKOFF) {
        const uint32_t t = bc_index(l);
        o.use = USE_BRANCH;
        o.tmp = bc_index(st);
        o.target = code[5 + (t >= 1 && t < lines ? t : 0)];
        o.next = q + 8;
      }
    }
    if (o.use == USE_RESULT && nx + 5 < n && code[nx] == bc_move(BC_LOAD, BR_LARG, false, BK_REG, BR_RSLT)) {
      // "mov Larg, Rslt; cpy Rarg, slot[k]; cpy Pfunc, ∇; eval 0; tokoff;
      // ret": ∇ in last place, with the value as ⍺ and a slot's as ⍵,
      // the unit taking its arguments into its first slots and localising
      // no system variable: both go over unboxed.
      const uint32_t r = code[nx + 1], f6 = code[nx + 2], st = cur_.unit.start;
      if (bc_op(r) == BC_LOAD && bc_reg(r) == BR_RARG && bc_kind(r) == BK_SLOT && bc_index(r) < cur_.unit.slots &&
          call_word(f6) != kNotACall &&
          bc_op(code[nx + 3]) == BC_EVAL && bc_n(code[nx + 3]) == 0 && bc_op(code[nx + 4]) == BC_TOKOFF &&
          bc_op(code[nx + 5]) == BC_RET && !cur_.unit.sysvars && st + 1 < n &&
          code[st] == bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0) &&
          code[st + 1] == bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1)) {
        o.name = call_word(f6);
        o.use = o.name ? USE_CALL2_NAMED : USE_CALL2;
        o.tmp = bc_index(r);
        o.next = nx + 5;
      }
    }
    if (o.use == USE_RESULT && nx < n && code[nx] == mov_rslt) {
      // "mov Rarg, Rslt": the value goes to the right register at once.
      o.use = USE_RIGHT;
      o.next = nx + 1;
      // Then "cpy Pfunc, ∇; eval 0; tokoff", the unit taking its arguments
      // into its first slots and localising no system variable: the call
      // is made with the number unboxed.
      const uint32_t f6 = nx + 1 < n ? code[nx + 1] : 0, st = cur_.unit.start;
      if (nx + 3 < n && call_word(f6) != kNotACall && bc_op(code[nx + 2]) == BC_EVAL && bc_n(code[nx + 2]) == 0 && bc_op(code[nx + 3]) == BC_TOKOFF &&
          !cur_.unit.sysvars && st + 1 < n && code[st] == bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0) &&
          code[st + 1] == bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1)) {
        o.name = call_word(f6);
        o.use = o.name ? USE_CALL_NAMED : USE_CALL;
        o.next = nx + 4;
        o.jump_true = o.next < n && bc_op(code[o.next]) == BC_RET;  // (a call in last place)
      }
    }
    o.kind = OP_PAIR;
    o.kernel = (o.use == USE_STORE || o.use == USE_TEST || o.use == USE_BRANCH) && o.a.how <= 1 && o.b.how <= 1 &&
               !(o.a.how == 0 && o.a.take) && !(o.b.how == 0 && o.b.take);
    o.enter = o.kernel && o.use != USE_TEST;
  }

  // (bx: the running call's boxes, which no step moves)
  [[gnu::always_inline]] bool operand_num(const Opnd& o, const Box* bx, Ref slot0, Num* v) {
    if (o.how == 0) {
      const Box& b = bx[o.slot];
      if (b.tag) {
        *v = b.v;
        return true;
      }
      return pocket_num(slot_pocket(slot0 + kStride * o.slot), v);
    }
    if (o.how == 1) {
      *v = o.c;
      return true;
    }
    if (o.how == 3 && rz_.tag) {
      *v = rz_.v;
      return true;
    }
    // (through a number of its own: the caller's stays in registers)
    Num t;
    if (!num_of(o.word, &t)) return false;
    *v = t;
    return true;
  }
  [[gnu::always_inline]] void take_operand(const Opnd& o, Box* bx, Ref slot0) {
    if (!o.take) return;
    if (o.how == 0) {
      bx[o.slot].tag = 0;
      slot_release(slot0 + kStride * o.slot);
    } else if (o.how == 3 && rz_.tag) {
      rz_.tag = 0;  // (its cell is empty)
    } else {
      take(o.word);
    }
  }

  // A kernel's operand: an integer (Boolean to int32: its type) in i, or
  // a float64 (ET_FLOAT64) in d; 0 for anything else.
  [[gnu::always_inline]] static uint32_t kernel_operand(const Opnd& o, const Box* bx, Ref slot0, int64_t& i,
                                                        double& d) {
    uint32_t et;
    if (o.how == 1) {
      et = o.c.et;
      i = o.c.i;
      d = o.c.d;
      return et;
    }
    const Box& b = bx[o.slot];
    if (b.tag) {
      i = b.v.i;
      d = b.v.d;
      return b.v.et;
    }
    const Ref c = slot_pocket(slot0 + kStride * o.slot);
    if (!is_pocket_ref(c)) return 0;
    const uint32_t tw = type_word(c);
    et = tw_etype(tw);
    if ((tw & 0xFF) != KIND_SIMPLE || et - ET_BOOLEAN > ET_INT32 - ET_BOOLEAN) return 0;
    i = pair_detail::int_value(W(c, 3), et);
    return et;
  }

  // The typed kernel of decoded step o (o->kernel): two integers under
  // + - × (the sum checked to fit its type) or compared, or a float64 and
  // a number under + - × with a normal finite value, stored in a slot
  // unboxed, tested or branched on. False, nothing done, where the values
  // are of other forms: the general step decides.
  [[gnu::always_inline]] bool kernel_step(const Op* o, Box* bx, Ref slot0, uint32_t& ip, uint32_t n) {
    int64_t x = 0, y = 0;
    double dx = 0, dy = 0;
    const uint32_t ea = kernel_operand(o->a, bx, slot0, x, dx), eb = kernel_operand(o->b, bx, slot0, y, dy);
    if (!ea || !eb) return false;
    uint32_t et;
    int64_t v = 0;
    double d = 0;
    const uint32_t f = o->f;
    if (ea <= ET_INT32 && eb <= ET_INT32) {
      if (f >= TK_LESS) {
        v = f == TK_LESS ? x < y : f == TK_LESS + 1 ? x <= y : f == TK_LESS + 2 ? x == y : f == TK_LESS + 3 ? x >= y
            : f == TK_LESS + 4 ? x > y : x != y;
        et = ET_BOOLEAN;
      } else {
        v = f == TK_PLUS ? x + y : f == TK_MINUS ? x - y : x * y;
        et = pair_detail::int_result_type(f, ea, eb, v);
        // (an int8 is the shared scalar in the cell; an overflow a float)
        if (et != ET_INT16 && et != ET_INT32) return false;
      }
    } else {
      if (f >= TK_LESS || ea < ET_INT8 || eb < ET_INT8 || fr() == 1287) return false;
      if (ea != ET_FLOAT64) dx = static_cast<double>(x);
      if (eb != ET_FLOAT64) dy = static_cast<double>(y);
      d = f == TK_PLUS ? dx + dy : f == TK_MINUS ? dx - dy : dx * dy;
      if (!(std::fabs(d) >= DBL_MIN && std::fabs(d) <= DBL_MAX)) return false;
      et = ET_FLOAT64;
    }
    switch (o->use) {
      case USE_STORE: {
        if (et == ET_BOOLEAN) return false;
        const uint32_t k = o->target;
        const Ref c = slot0 + kStride * k;
        if (slot_pocket(c)) slot_release(c);
        Box& bt = bx[k];
        bt.tag = 1;
        bt.squeezed = false;
        bt.v.et = et;
        bt.v.i = static_cast<int32_t>(v);
        bt.v.d = d;
        ip = o->next;
        return true;
      }
      case USE_TEST:
        if (et != ET_BOOLEAN) return false;
        ip = o->next;
        if ((v != 0) == o->jump_true) kernel_jump(ip, o->target, n);
        return true;
      case USE_BRANCH: {
        if (et != ET_BOOLEAN || io() != 1) return false;
        const Ref c = slot0 + kStride * o->tmp;
        bx[o->tmp].tag = 0;
        if (slot_pocket(c)) slot_release(c);
        ip = o->next;
        if (v) kernel_jump(ip, o->target, n);
        return true;
      }
      default:
        return false;
    }
  }
  // A jump from the steps' loop: backwards it polls as loop_poll does, its
  // usual outcome tested here.
  [[gnu::always_inline]] void kernel_jump(uint32_t& ip, uint32_t to, uint32_t n) {
    if (to >= n || to < cur_.unit.start) throw GiveUp{};
    if (to < ip) {
      if (((passes_ + 1) & 1023) && !g_interrupt_pending && !g_slice_armed && !g_eng.token_budget) [[likely]]
        ++passes_;
      else
        loop_poll();
    }
    ip = to;
  }
  // The typed kernels' loop from the word at ip: decoded steps with a
  // kernel, jumps and :For's next items, while their values allow; ip is
  // left at the first word it does not do. False when it did none. The
  // first that runs empties the result register when it may be filled
  // (as the general step would).
  [[gnu::noinline]] bool kernels(uint32_t& ip_io, uint32_t n, bool& filled) {
    Op* const ops = cur_.ops;
    const uint32_t gen = gen_;
    Box* const bx = boxes_.data() + cur_.box_base;
    const Ref slot0 = cur_.slot0;
    uint32_t ip = ip_io;
    bool done = false;
    while (ip < n) {
      const Op* o = &ops[ip];
      if (o->gen != gen) break;
      if (o->kind == OP_PAIR) {
        if (!o->kernel || !kernel_step(o, bx, slot0, ip, n)) break;
      } else if (o->kind == OP_JUMP) {
        ++ip;
        kernel_jump(ip, o->target, n);
      } else if (o->kind == OP_FOR) {
        if (!for_step(o, bx, slot0, ip)) break;
      } else {
        break;
      }
      if (filled) [[unlikely]] {
        filled = false;
        rz_.tag = 0;
        if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
      }
      done = true;
    }
    ip_io = ip;
    return done;
  }

  // :For's next item (o an OP_FOR at ip) where the vector is of int16 or
  // int32 and the item no shared small integer: stored unboxed in its
  // slot as item_in_place does, ip past the store. False, nothing done,
  // for anything else (the run loop does the word).
  [[gnu::always_inline]] bool for_step(const Op* o, Box* bx, Ref slot0, uint32_t& ip) {
    const uint32_t s = o->a.slot;
    if (!o->target || bx[s].tag) return false;
    const Ref a = slot_pocket(slot0 + kStride * s);
    if (!is_pocket_ref(a)) return false;
    const uint32_t tw = type_word(a);
    if ((tw & 0xFF) != (KIND_SIMPLE | 1u << 4) || (tw_etype(tw) != ET_INT16 && tw_etype(tw) != ET_INT32)) return false;
    uint32_t& counter = uslots_[cur_.uslot_base + o->b.slot];
    const uint32_t i = counter;
    if (i >= W(a, 3)) return false;
    const Ref data = pocket_data(a);
    const int32_t v = tw_etype(tw) == ET_INT16 ? at<int16_t>(data)[i] : at<int32_t>(data)[i];
    if (v == static_cast<int8_t>(v)) return false;
    counter = i + 1;
    rz_.tag = 0;
    if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
    const uint32_t k = o->target - 1;
    const Ref c = slot0 + kStride * k;
    if (slot_pocket(c)) slot_release(c);
    Box& bt = bx[k];
    bt.tag = 1;
    bt.squeezed = true;
    bt.v.et = v == static_cast<int16_t>(v) ? ET_INT16 : ET_INT32;
    bt.v.i = v;
    bt.v.d = 0;
    ip = o->next;
    return true;
  }

  // The words between steps from ip on, while they only move the result
  // register's unboxed number or end a ∇ call on the short stack: done as
  // the run loop's words do them. Bit 0: a decoded step, a jump or :For's
  // next item stands at ip (else the run loop goes on at ip); bit 1: the
  // result register was filled.
  [[gnu::noinline]] uint32_t moves(uint32_t& ip, uint32_t n) {
    Op* const ops = cur_.ops;
    const uint32_t gen = gen_;
    uint32_t filled = 0;
    Box* bx = boxes_.data() + cur_.box_base;
    for (;;) {
      if (ip >= n) return filled;
      Op* o = &ops[ip];
      if (o->gen != gen) [[unlikely]]
        decode(*o, ip, n);
      switch (o->kind) {
        case OP_PAIR:
        case OP_JUMP:
        case OP_FOR:
          return filled | 1;
        case OP_SKIP:
          break;
        case OP_TO_RSLT: {
          Box& bs = bx[o->target];
          if (!bs.tag) return filled;
          if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
          rz_ = bs;
          if (!o->jump_true) bs.tag = 0;
          filled = 2;
          break;
        }
        case OP_FROM_RSLT: {
          if (!rz_.tag) return filled;
          const Ref c = cur_.slot0 + kStride * o->target;
          if (slot_pocket(c)) slot_release(c);
          bx[o->target] = rz_;
          if (!o->jump_true)
            rz_.tag = 0;
          else
            filled = 2;
          break;
        }
        case OP_RET:
          // A ∇ call's end: its caller goes on here.
          if (!rz_.tag || !cur_.self_depth) return filled;
          ip = leave_self();
          filled = 2;
          bx = boxes_.data() + cur_.box_base;
          continue;
        default:
          return filled;
      }
      ++ip;
    }
  }

  // The decoded step at ip - 1: done at once when its numbers allow (as
  // fused_pair does it); false, nothing done, else.
  // Decoded steps that follow one another run here in turn: a step whose
  // numbers do not allow it is left to the run loop, ip at its first word.
  // The run loop's words may put values in the running call's cells: once
  // they run, its cells are no longer known to hold nothing.
  [[gnu::always_inline]] bool decoded_pair(uint32_t& ip_out, uint32_t n) {
    const bool done = decoded_steps(ip_out, n);
    cur_.clean = false;
    return done;
  }
  [[gnu::always_inline]] bool decoded_steps(uint32_t& ip_out, uint32_t n) {
    // (the position, the first slot and the boxes in locals: the workspace
    // words a step writes could be any of them to the compiler)
    uint32_t ip = ip_out;
    const auto jump = [&](uint32_t to) {
      if (to >= n || to < cur_.unit.start) throw GiveUp{};
      if (to < ip) loop_poll();
      ip = to;
    };
    Ref slot0 = cur_.slot0;
    Op* const ops = cur_.ops;
    Op* o = &ops[ip - 1];
    if (o->gen != gen_) [[unlikely]]
      decode(*o, ip - 1, n);
    // The argument registers stay empty from step to step: a step that
    // fills one ends the run of steps. Nothing here moves the boxes.
    if (o->kind != OP_PAIR || !slot_empty(SLOT_LEFT) || !slot_empty(SLOT_RIGHT)) return false;
    Box* bx = boxes_.data() + cur_.box_base;
    const uint32_t gen = gen_;
    const bool fast = g_scalar_fast_path;
    Num a, b, z;
    // The moves between steps may fill the result register: the next step
    // empties it, as the call would.
    bool filled = true;
    for (bool first = true;; first = false) {
      // (not for a step alone: one the kernels cannot do follows it)
      if (o->enter && fast &&
          !(o->next < n && ops[o->next].gen == gen && ops[o->next].kind == OP_PAIR && !ops[o->next].kernel)) {
        uint32_t at = ip - 1;
        if (kernels(at, n, filled)) {
          ip = at;
          goto next;
        }
      }
      if (!operand_num(o->a, bx, slot0, &a) || !operand_num(o->b, bx, slot0, &b) || !num_pair(o->f, a, b, &z, fast)) {
        if (first) return false;
        ip_out = ip - 1;  // the run loop reads the step's first word again
        return true;
      }
      take_operand(o->a, bx, slot0);
      take_operand(o->b, bx, slot0);
      // The result register is emptied as the call would: once, as no
      // step that goes on to the next (nor a call's start) fills it.
      if (filled) {
        filled = false;
        rz_.tag = 0;
        if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
      }
      switch (o->use) {
        case USE_STORE: {
          // The value as the slot's: unboxed where it is an int16, int32
          // or float64 (as num_to_slot).
          const uint32_t k = o->target;
          const Ref c = slot0 + kStride * k;
          if (slot_pocket(c)) slot_release(c);
          Box& bt = bx[k];
          if (z.et >= ET_INT16 && z.et <= ET_FLOAT64) {
            bt.tag = 1;
            bt.squeezed = false;
            bt.v = z;
          } else {
            bt.tag = 0;
            num_out(c, z, false);
            cur_.clean = false;
          }
          ip = o->next;
          break;
        }
        case USE_TEST:
          if (z.et != ET_BOOLEAN) goto result;
          ip = o->next;
          if ((z.i != 0) == o->jump_true) {
            jump(o->target);
          } else if (o->tmp && cur_.self_depth && bx[o->tmp - 1].tag) {
            // The guard's number returned from a ∇ call on the short
            // stack at once (as the moves that follow would do it).
            if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
            rz_ = bx[o->tmp - 1];
            ip = leave_self();
            filled = true;
            slot0 = cur_.slot0;
            bx = boxes_.data() + cur_.box_base;
          }
          break;
        case USE_BRANCH:
          if (z.et != ET_BOOLEAN || io() != 1) goto result;
          bx[o->tmp].tag = 0;
          slot_release(slot0 + kStride * o->tmp);
          ip = o->next;
          if (z.i) jump(o->target);
          break;
        case USE_RIGHT:
          num_out(sys_slot(SLOT_RIGHT), z, false);
          ip_out = o->next;
          return true;
        case USE_CALL_NAMED:
          // (a name that holds the running dfn: its call is ∇'s)
          if (!names_itself(o->name - 1)) goto result;
          [[fallthrough]];
        case USE_CALL:
          // ∇ of the number: the callee begins with it in ⍵'s slot, and
          // its steps run on here.
          if (o->jump_true) {
            ip = self_in_last_place(o->next, n);
          } else {
            // Not in last place: a record on the short stack (the unit
            // localises nothing, its first words take the arguments).
            // (the poll's usual outcome tested here)
            // (the result register was emptied as the step began)
            if (((passes_ + 1) & 1023) && !g_interrupt_pending && !g_slice_armed && !g_eng.token_budget) [[likely]] {
              ++passes_;
            } else {
              loop_poll();
              rz_.tag = 0;
              if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
            }
            ++calls_;
            const uint32_t slots = cur_.unit.slots;
            uint32_t next_chunk, next_used;
            const Ref base = cells_for(slots, &next_chunk, &next_used);
            push_self(SelfFrame{o->next, cur_.slot0, cur_.box_base, cur_.uslot_base, top_chunk_, top_used_, cur_.clean});
            // (its cells stay empty while only these steps run in it)
            cur_.clean = true;
            ++cur_.self_depth;
            top_chunk_ = next_chunk;
            top_used_ = next_used;
            cur_.slot0 = base;
            enter_cells(cur_.unit);
            for (uint32_t k = 0; k < 2; ++k)
              if (slot_pocket(base + kStride * k)) slot_release(base + kStride * k);
            ip = cur_.unit.start + 2;
          }
          slot0 = cur_.slot0;
          bx = boxes_.data() + cur_.box_base;
          bx[1].tag = 1;
          bx[1].squeezed = false;
          bx[1].v.et = z.et;
          bx[1].v.i = z.i;
          bx[1].v.d = z.d;
          if (instance_args_) [[unlikely]]
            note_instance(nullptr, &z);
          break;
        case USE_CALL2_NAMED:
          if (!names_itself(o->name - 1)) goto result;
          [[fallthrough]];
        case USE_CALL2: {
          // ⍺ the number, ⍵ the slot's: the call takes the caller's place
          // and begins with both in its first slots' boxes.
          Num r;
          if (bx[o->tmp].tag) {
            r = bx[o->tmp].v;
          } else if (!pocket_num(slot_pocket(slot0 + kStride * o->tmp), &r) || r.et < ET_INT16 || r.et > ET_FLOAT64) {
            goto result;
          }
          if (z.et < ET_INT16 || z.et > ET_FLOAT64) goto result;
          ip = self_in_last_place(o->next, n);
          slot0 = cur_.slot0;
          bx = boxes_.data() + cur_.box_base;
          bx[0] = Box{1, false, z};
          bx[1] = Box{1, false, r};
          if (instance_args_) [[unlikely]]
            note_instance(&z, &r);
          // ⍺ is given: past a ⍺← statement at once.
          if (const uint32_t m = code_words(W(cur_.vec, 0))[ip]; bc_op(m) == BC_ALPHA && bc_n(m) > ip && bc_n(m) < n)
            ip = bc_n(m);
          break;
        }
        default:
        result:
          // (kept unboxed: the result cell is empty)
          rz_ = Box{1, false, z};
          filled = true;
          ip = o->result_next;
          break;
      }
    next:
      // The step there, decoded when first met (a jump or :For's next item
      // there: the kernels' loop).
      ip_out = ip;
      if (ip >= n) return true;
      o = &ops[ip];
      if (o->gen == gen && o->kind == OP_PAIR) [[likely]] {
        ++ip;
        continue;
      }
      if (o->gen == gen && o->kind > OP_FOR) {
        // The moves of a ∇ call's end, done here as moves() does them:
        // the value to the result register, the return, the value into
        // the caller's slot (the common case of a recursion's every call).
        for (;;) {
          if (o->kind == OP_SKIP) {
            ++ip;
          } else if (o->kind == OP_TO_RSLT) {
            Box& bs = bx[o->target];
            if (!bs.tag) break;
            if (!slot_empty(SLOT_RESULT)) slot_release(sys_slot(SLOT_RESULT));
            rz_ = bs;
            if (!o->jump_true) bs.tag = 0;
            filled = true;
            ++ip;
          } else if (o->kind == OP_RET) {
            if (!rz_.tag || !cur_.self_depth) break;
            ip = leave_self();
            filled = true;
            slot0 = cur_.slot0;
            bx = boxes_.data() + cur_.box_base;
          } else if (o->kind == OP_FROM_RSLT) {
            if (!rz_.tag) break;
            const Ref c = slot0 + kStride * o->target;
            if (slot_pocket(c)) slot_release(c);
            bx[o->target] = rz_;
            // (the result register is empty when its number is taken: its
            // cell was)
            if (!o->jump_true)
              rz_.tag = 0, filled = false;
            else
              filled = true;
            ++ip;
          } else {
            break;
          }
          ip_out = ip;
          if (ip >= n) return true;
          o = &ops[ip];
          if (o->gen != gen) break;
        }
      }
      if (o->gen != gen || o->kind != OP_PAIR) [[unlikely]] {
        // (a word the run loop does: kinds below OP_FOR but the step's)
        if (o->gen == gen && o->kind <= OP_FOR) {
          if (o->kind != OP_FOR || !fast || !kernels(ip, n, filled)) return true;
          goto next;
        }
        const uint32_t m = moves(ip, n);
        if (m & 2) filled = true;
        if (!(m & 1)) {
          ip_out = ip;
          return true;
        }
        slot0 = cur_.slot0;
        bx = boxes_.data() + cur_.box_base;
        o = &ops[ip];
        if (o->kind != OP_PAIR) {
          if (!fast || !kernels(ip, n, filled)) {
            ip_out = ip;
            return true;
          }
          goto next;
        }
      }
      ++ip;
    }
  }

  // ⎕IO and ⎕FR read once until something may change them.
  int io() {
    if (io_ < 0) io_ = quad_io();
    return io_;
  }
  int32_t fr() {
    if (fr_ < 0) fr_ = quad_fr();
    return fr_;
  }
  void forget_sysvars() { io_ = fr_ = -1; }

  struct Act {
    Ref fn = 0, vec = 0, slot0 = 0;  // cells: the function, its vector, its first slot
    Unit unit;
    uint32_t ret_ip = 0, uslot_base = 0, box_base = 0;
    uint32_t chunk = 0, chunk_used = 0;  // where its cells began
    bool own = false;  // its function and vector cells are its own (else its caller's)
    uint32_t self_depth = 0;  // its ∇ calls still running below it (on selfs_)
    Op* ops = nullptr;  // its unit's decoded steps (the run's first unit and its ∇ calls)
    // Its cells hold nothing (its values are all unboxed): a ∇ call the
    // steps made, in which only they have run. Nothing to let go at its end.
    bool clean = false;
  };

  // Whether the simple array of 1-based positions p names each of the
  // count positions at most once.
  static bool distinct_positions(Ref p, uint32_t count) {
    if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) return false;
    std::vector<bool> seen(count + 1u, false);
    const uint32_t et = pocket_etype(p), n = pocket_count(p);
    const uint8_t* d = pocket_data_as<uint8_t>(p);
    for (uint32_t k = 0; k < n; ++k) {
      int64_t x;
      switch (et) {
        case ET_BOOLEAN: x = d[k / 8] >> (7 - k % 8) & 1; break;
        case ET_INT8: x = reinterpret_cast<const int8_t*>(d)[k]; break;
        case ET_INT16: x = reinterpret_cast<const int16_t*>(d)[k]; break;
        case ET_INT32: x = reinterpret_cast<const int32_t*>(d)[k]; break;
        default: return false;
      }
      if (x < 0 || x > count || seen[static_cast<size_t>(x)]) return false;
      seen[static_cast<size_t>(x)] = true;
    }
    return true;
  }

  // The array the name of list entry k holds, with a new reference, where
  // the interpreter would read it too (as named_function).
  Ref named_value(uint32_t k) { return named_function(k, true); }

  // The function the name of list entry k holds, with a new reference: a
  // dfn or defined function the name reads here as the interpreter would
  // read it (a name of another space is left to the interpreter).
  // Whether the name of list entry k, called as a function, holds the
  // running dfn itself where the interpreter would read it there: the run's
  // first function, naming nothing of its own but ⍺ and ⍵, with only its
  // own calls of itself below it (none holds the name in a slot). Its call
  // is then ∇'s.
  // The last name found so, with what it held, the function and the
  // current space (within a run only compiled code runs: nothing else
  // localises the name; blocks that move change the references).
  struct SelfName {
    Ref symbol = 0, held = 0, fn = 0, ns = 0;
  } self_name_;
  [[gnu::always_inline]] bool names_itself(uint32_t k) {
    if (!cur_.unit.args_only || !stack_.empty()) return false;
    const Ref f = W(cur_.fn, 0);
    const Ref list = W(f, cur_.unit.list);
    if (!is_pocket_ref(list) || tw_kind(type_word(list)) != KIND_LIST || k >= tw_list_count(type_word(list)))
      return false;
    const Ref e = W(list, 3 + k);
    if (e == self_name_.symbol && f == self_name_.fn && ns_current() == self_name_.ns && is_pocket_ref(e) &&
        W(e, 5) == self_name_.held) [[likely]]
      return true;
    return names_itself_anew(f, e);
  }
  [[gnu::noinline]] bool names_itself_anew(Ref f, Ref e) {
    if (!is_pocket_ref(e) || tw_kind(type_word(e)) != KIND_SYMBOL) return false;
    if (!(type_word(e) & SYM_LOCALISED) && W(e, 6) && ns_current() && W(e, 6) != W(ns_current(), NSW_REF))
      return false;
    const Ref held = W(e, 5);
    if (held != f && function_held(held) != f) return false;
    self_name_ = SelfName{e, held, f, ns_current()};
    return true;
  }
  // A decoded call's function word: ∇ (0), a name (its list entry + 1),
  // else kNotACall.
  static constexpr uint32_t kNotACall = ~0u;
  static uint32_t call_word(uint32_t f6) {
    if (bc_op(f6) != BC_LOAD || bc_reg(f6) != BR_FUNC) return kNotACall;
    if (bc_kind(f6) == BK_OPERAND && bc_index(f6) == 0) return 0;
    if (bc_kind(f6) == BK_SYMFN) return bc_index(f6) + 1;
    return kNotACall;
  }

  Ref named_function(uint32_t k, bool array = false) {
    const Ref list = W(W(cur_.fn, 0), cur_.unit.list);
    if (!is_pocket_ref(list) || tw_kind(type_word(list)) != KIND_LIST || k >= tw_list_count(type_word(list)))
      throw GiveUp{};
    const Ref e = W(list, 3 + k);
    if (!is_pocket_ref(e) || tw_kind(type_word(e)) != KIND_SYMBOL) throw GiveUp{};
    const uint32_t t = type_word(e);
    if (!(t & SYM_LOCALISED) && W(e, 6) && ns_current() && W(e, 6) != W(ns_current(), NSW_REF)) throw GiveUp{};
    // A caller in this run may have the name as a local of its own (held in
    // a slot, not in the name): the interpreter would read that. Any
    // caller that names it at all leaves the call to the interpreter.
    // (∇ callers of the running unit: its own list names it)
    if (cur_.self_depth) throw GiveUp{};
    Ref seen = 0;
    for (const Act& a : stack_) {
      const Ref f = W(a.fn, 0);
      if (f == seen) continue;
      seen = f;
      const Ref l = W(f, a.unit.list);
      if (!is_pocket_ref(l) || tw_kind(type_word(l)) != KIND_LIST) throw GiveUp{};
      for (uint32_t j = 0, c = tw_list_count(type_word(l)); j < c; ++j)
        if (W(l, 3 + j) == e) throw GiveUp{};
    }
    const Ref held = W(e, 5);
    if (array) {
      // (anything else now: the interpreter says what it is)
      if (!is_pocket_ref(held) || !kind_is_array(tw_kind(type_word(held)))) throw GiveUp{};
      pocket_ref(held);
      return held;
    }
    if (!is_pocket_ref(held) || kind_is_array(tw_kind(type_word(held)))) throw NameclassChanged{stack_.empty() && !cur_.self_depth};
    const Ref v = function_held(held);
    if (!is_pocket_ref(v)) throw GiveUp{};
    pocket_ref(v);
    return v;
  }

  // ∇ in last place from the steps' loop (a ret follows the call), its
  // arguments numbers the step puts in the first two boxes (the unit was
  // checked to take its arguments into its first slots and to localise
  // nothing): the call takes the caller's place at once, as call() does
  // it; the callee goes on past its first two words. False, nothing done,
  // where call() must decide (a poll due, foreign calls made).
  [[gnu::always_inline]] bool tail_self() {
    if (!(((passes_ + 1) & 1023) && !g_interrupt_pending && !g_slice_armed && !g_eng.token_budget) ||
        cur_.unit.nsys || (stack_.empty() && !cur_.self_depth && bc_foreign_mark() > foreign_mark_)) [[unlikely]]
      return false;
    ++passes_;
    ++calls_;
    drop_result();
    Box* const bx = boxes_.data() + cur_.box_base;
    for (uint32_t k = 0, slots = cur_.unit.slots; k < slots; ++k) {
      bx[k].tag = 0;
      const Ref c = cur_.slot0 + kStride * k;
      if (slot_pocket(c)) slot_release(c);
    }
    if (cur_.unit.uslots) std::fill(uslots_.begin() + cur_.uslot_base, uslots_.end(), 0u);
    return true;
  }
  // That call, made by call() where it must decide (at: past the call's
  // tokoff); where the callee goes on.
  [[gnu::always_inline]] uint32_t self_in_last_place(uint32_t at, uint32_t n) {
    if (tail_self()) return cur_.unit.start + 2;
    // (copies: ip and n stay in registers through the steps)
    uint32_t len = n;
    call(at, len, true, true);
    return at;
  }

  // Applies the function in register 6 to the argument registers: it runs
  // here, with cells of its own; ip stands past the call's tokoff.
  // arg: ∇'s right argument is a number not yet in the right register
  // (the left one empty): the callee's code was checked to take its
  // arguments into its first slots, which are emptied, the caller puts
  // the number in the second's box. tail: 0 when the call is known not
  // to be the function's last act.
  void call(uint32_t& ip, uint32_t& n, bool arg = false, bool tail = true) {
    const Ref fcell = arg ? cur_.fn : fnreg_;
    fnreg_ = 0;
    if (!fcell) throw GiveUp{};
    // ∇: the running unit, already checked; its cells hold the function
    // and its vector for the callee too.
    const bool self = fcell == cur_.fn;
    Unit other;
    if (self) {
      if (!arg && slot_empty(SLOT_RIGHT)) throw GiveUp{};
    } else if (pocket_kind(W(fcell, 0)) == KIND_EXTFN) {
      foreign(fcell);
      return;
    } else if (!enterable(W(fcell, 0), !slot_empty(SLOT_LEFT), slot_empty(SLOT_RIGHT), &other) || other.shy) {
      // (a shy value would make the caller's shy where the caller returns
      // it: the interpreter judges that)
      hand_over_call(ip);
    }
    // (∇: the running unit's, which the frame keeps)
    const Unit& u = self ? cur_.unit : other;
    loop_poll();
    ++calls_;
    drop_result();
    if (tail && self && !cur_.unit.nsys && ip < n && bc_op(code_words(W(cur_.vec, 0))[ip]) == BC_RET) {
      // ∇ as the function's last act: the call takes the caller's place.
      for (uint32_t k = 0; k < cur_.unit.slots; ++k) slot_release(cur_.slot0 + kStride * k);
      std::fill(uslots_.begin() + cur_.uslot_base, uslots_.end(), 0u);
      std::fill(boxes_.begin() + cur_.box_base, boxes_.begin() + box_top_, Box{});
      ip = cur_.unit.start;
      if (stack_.empty() && !cur_.self_depth && bc_foreign_mark() > foreign_mark_) [[unlikely]]
        begin_instance(arg);
      take_arguments(ip, n, arg);
      return;
    }
    uint32_t next_chunk, next_used;
    const Ref base = cells_for(u.slots + u.nsys + (self ? 0 : 2), &next_chunk, &next_used);
    if (self && !u.sysvars) {
      // ∇ of a unit that localises nothing: what differs from the caller's
      // record goes on the short stack.
      push_self(SelfFrame{ip, cur_.slot0, cur_.box_base, cur_.uslot_base, top_chunk_, top_used_, cur_.clean});
      cur_.clean = false;
      ++cur_.self_depth;
      top_chunk_ = next_chunk;
      top_used_ = next_used;
      cur_.slot0 = base;
      enter_cells(u);
      ip = u.start;
      if (arg) {
        // (the step that passes the number checked the unit's first words)
        for (uint32_t k = 0; k < 2; ++k)
          if (slot_pocket(base + kStride * k)) slot_release(base + kStride * k);
        ip += 2;
        return;
      }
      take_arguments(ip, n);
      return;
    }
    const Ref fn = W(fcell, 0);
    const Ref vec = self ? W(cur_.vec, 0) : W(fn, is_dfn_record(fn) ? DFR_CODE : uint32_t{DF_CODE});
    stack_.push_back(cur_);
    cur_.clean = false;
    cur_.ret_ip = ip;
    cur_.chunk = top_chunk_;
    cur_.chunk_used = top_used_;
    top_chunk_ = next_chunk;
    top_used_ = next_used;
    cur_.own = !self;
    if (!self) {
      cur_.fn = base;
      cur_.vec = base + kStride;
      pocket_ref(fn);
      slot_set(cur_.fn, fn);
      pocket_ref(vec);
      slot_set(cur_.vec, vec);
      slot_release(fcell);
    }
    cur_.slot0 = self ? base : base + 2 * kStride;
    cur_.self_depth = 0;
    if (!self) cur_.unit = u;
    if (!self) cur_.ops = nullptr;
    enter_cells(u);
    ip = u.start;
    n = code_length(vec);
    if (u.sysvars) {
      save_sysvars(cur_);
      forget_sysvars();
    }
    take_arguments(ip, n, arg);
  }

  // A call the interpreter makes (ip past its tokoff). When the run is in
  // its own dfn's code, that dfn names nothing but ⍺ and ⍵, no foreign
  // call was made and no call of itself in last place can have replaced
  // its arguments, its frame is rebuilt from ⍺ and ⍵ alone and the
  // interpreter goes on from the statement making the call (what came
  // before had no effect, and is not done again); else from its start.
  [[noreturn]] void hand_over_call(uint32_t ip) {
    if (may_hand_over_ && cur_.unit.args_only && stack_.empty() && !cur_.self_depth && !in_instance_ &&
        !derived_.get(0) && bc_foreign_mark() == foreign_mark_ && ip >= 1) {
      const Ref vec = W(cur_.vec, 0);
      const uint32_t n = code_length(vec), *code = code_words(vec);
      if (ip <= n && bc_op(code[ip - 1]) == BC_TOKOFF && !calls_itself_last(code, n)) throw HandOver{bc_n(code[ip - 1])};
    }
    throw GiveUp{};
  }
  // Whether the code may call ∇ (or a name) in last place ("cpy Pfunc, ∇", then "eval
  // 0; tokoff; ret"), which takes the caller's place with new arguments.
  bool calls_itself_last(const uint32_t* code, uint32_t n) const {
    for (uint32_t i = cur_.unit.start; i < n; ++i) {
      const uint32_t w = code[i];
      if (call_word(w) == kNotACall) continue;  // (a name may hold the dfn itself)
      uint32_t e = i + 1;
      while (e < n && bc_op(code[e]) != BC_EVAL) ++e;
      if (e + 2 < n && bc_op(code[e + 1]) == BC_TOKOFF && bc_op(code[e + 2]) == BC_RET) return true;
    }
    return false;
  }

  // The run's first call that has made foreign calls calls itself in last
  // place: should the run give up from here, the interpreter runs this
  // call, which has taken the caller's place, instead of the first (what
  // came before is done, foreign calls and all), and the outcomes kept so
  // far are let go. Its arguments are held for that (the registers now,
  // or the numbers the caller puts in its boxes: note_instance).
  // (until the arguments are held, the instance before stays the one)
  void begin_instance(bool numbers) {
    if (numbers) {
      instance_args_ = true;
      return;
    }
    for (uint32_t k = 0; k < 2; ++k) {
      const Ref v = slot_pocket(sys_slot(k == 0 ? SLOT_LEFT : SLOT_RIGHT));
      if (is_pocket_ref(v)) pocket_ref(v);
      slot_set(instance_.slot(k), is_pocket_ref(v) ? v : 0);
    }
    hold_instance();
  }
  void note_instance(const Num* left, const Num* right) {
    instance_args_ = false;
    slot_set(instance_.slot(0), 0);
    if (left) num_out(instance_.slot(0), *left, false);
    num_out(instance_.slot(1), *right, false);
    hold_instance();
  }
  void hold_instance() {
    bc_foreign_end(foreign_mark_, false, 0);
    in_instance_ = true;
    instance_calls_ = calls_;
  }

 public:
  void set_foreign_mark(size_t m) { foreign_mark_ = m; }
  void allow_hand_over() { may_hand_over_ = true; }
  // A call in last place the interpreter runs instead of the first: its
  // arguments in place of the first's (records 2 and 3 of args), and the
  // calls made since; false for none.
  bool hand_over(LocalRoots& args, uint32_t* calls) {
    if (!in_instance_) return false;
    args.set(2, instance_.take(0));
    args.set(3, instance_.take(1));
    *calls = calls_ - instance_calls_;
    return true;
  }

 private:
  LocalRoots instance_{2};
  bool in_instance_ = false, instance_args_ = false, may_hand_over_ = false;
  uint32_t instance_calls_ = 0;
  size_t foreign_mark_ = 0;

  // A foreign function's call (a ⎕NA function, monadic or niladic): made
  // here, its outcome kept should the run give up later (bcforeign.h).
  // Anything the call does not take gives up before it is made.
  void foreign(Ref fcell) {
    if (!g_bc_foreign_call || !slot_empty(SLOT_LEFT)) throw GiveUp{};
    loop_poll();
    drop_result();
    const Ref z = g_bc_foreign_call(W(fcell, 0), slotp(SLOT_RIGHT));
    if (!z) throw GiveUp{};
    set_cell(sys_slot(SLOT_RESULT), z);
    slot_release(fcell);
    slot_release(sys_slot(SLOT_RIGHT));
  }

  // A call's unmanaged slots and boxes: above those in use. The boxes
  // above the top are left as they were: a call's own are emptied as it
  // begins.
  [[gnu::always_inline]] void enter_cells(const Unit& u) {
    cur_.uslot_base = static_cast<uint32_t>(uslots_.size());
    if (u.uslots) uslots_.resize(uslots_.size() + u.uslots, 0);
    cur_.box_base = box_top_;
    box_top_ += u.slots;
    if (box_size_ < box_top_ + kBoxSlack) [[unlikely]] {
      box_size_ = box_top_ + kBoxSlack;
      boxes_.resize(box_size_);
    }
    Box* const bx = boxes_.data() + cur_.box_base;
    if (u.slots <= kBoxSlack) {
      // (the boxes past the call's own are free)
      for (uint32_t k = 0; k < kBoxSlack; ++k) bx[k].tag = 0;
    } else {
      for (uint32_t k = 0; k < u.slots; ++k) bx[k].tag = 0;
    }
  }

  // A call's first words "mov slot[0], Larg; mov slot[1], Rarg" done at
  // once: its slots are empty and unboxed as it begins.
  // arg: the right argument is a number the caller puts in slot 1's box
  // (its code was checked to begin so).
  [[gnu::always_inline]] void take_arguments(uint32_t& ip, uint32_t n, bool arg = false) {
    static constexpr uint32_t kLeft = bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0),
                              kRight = bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1);
    const uint32_t* code = code_words(W(cur_.vec, 0));
    if (ip + 2 > n || code[ip] != kLeft || code[ip + 1] != kRight || cur_.unit.slots < 2) {
      if (arg) throw GiveUp{};
      return;
    }
    if (arg) {
      // (⍺ empty: the caller's left register is)
      for (uint32_t k = 0; k < 2; ++k)
        if (slot_pocket(cur_.slot0 + kStride * k)) slot_release(cur_.slot0 + kStride * k);
      ip += 2;
      return;
    }
    for (uint32_t k = 0; k < 2; ++k) {
      const Ref from = sys_slot(k == 0 ? SLOT_LEFT : SLOT_RIGHT), to = cur_.slot0 + kStride * k;
      const Ref v = slot_pocket(from);
      slot_pocket(from) = slot_interior(from) = slot_accessor(from) = 0;
      set_cell(to, v);
    }
    ip += 2;
  }

  // The localised system variables' values as a call begins, in the cells
  // past its slots (which its code cannot name), and put back as it ends.
  static void save_sysvars(const Act& a) {
    if (!a.unit.sysvars) return;
    for (uint32_t k = 0, j = 0; k < 24; ++k)
      if (a.unit.sysvars >> k & 1) slot_set(a.slot0 + kStride * (a.unit.slots + j++), sysvar_get(k));
  }
  static void restore_sysvars(const Act& a) {
    if (!a.unit.sysvars) return;
    for (uint32_t k = 0, j = 0; k < 24; ++k) {
      if (!(a.unit.sysvars >> k & 1)) continue;
      const Ref cell = a.slot0 + kStride * (a.unit.slots + j++);
      const Ref saved = slot_pocket(cell);
      if (!is_pocket_ref(saved)) continue;
      if (const Ref c = sysvar_cell(k); c && W(c, 0) == saved) {
        slot_release(cell);
        continue;
      }
      sysvar_ns_unshare();  // (the saved value waits in its cell)
      const Ref c = sysvar_cell(k);
      if (!c) {
        // Nowhere to put it back: let go of it, as the cells above the
        // top are empty.
        slot_release(cell);
        continue;
      }
      const Ref old = W(c, 0);
      W(c, 0) = slot_pocket(cell);
      slot_pocket(cell) = slot_interior(cell) = slot_accessor(cell) = 0;
      if (is_pocket_ref(old)) pocket_release(old);
    }
  }

 public:
  // A run that stops: every call's system variables are put back, the
  // innermost first.
  void restore_all_sysvars() {
    restore_sysvars(cur_);
    for (size_t k = stack_.size(); k-- > 0;) restore_sysvars(stack_[k]);
  }

 private:

  // The first of `cells` free cells above those in use; *next_chunk and
  // *next_used say where the free ones then begin. The cells above the top
  // are all empty, so a chunk too small for a call is made anew.
  // (Through locals: the caller's reads of its own words of the machine
  // then wait on no narrower stores.)
  [[gnu::always_inline]] Ref cells_for(uint32_t cells, uint32_t* next_chunk, uint32_t* next_used) {
    const uint32_t c = top_chunk_, used = top_used_;
    if (c < chunks_.size() && used + cells <= chunk_size_[c]) [[likely]] {
      *next_chunk = c;
      *next_used = used + cells;
      return chunks_[c]->slot(used);
    }
    return cells_anew(cells, next_chunk, next_used);
  }
  [[gnu::noinline]] Ref cells_anew(uint32_t cells, uint32_t* next_chunk, uint32_t* next_used) {
    uint32_t c = top_chunk_, used = top_used_;
    if (c >= chunks_.size() || used + cells > chunk_size_[c]) {
      if (c < chunks_.size() && used > 0) ++c;
      used = 0;
      if (c >= chunks_.size() || cells > chunk_size_[c]) {
        while (chunks_.size() > c) {
          total_ -= chunk_size_.back();
          chunks_.pop_back();
          chunk_size_.pop_back();
        }
        const uint32_t size = std::max(kChunkCells, cells);
        if (total_ + size > kMaxCells) throw GiveUp{};
        chunks_.push_back(std::make_unique<LocalRoots>(size));
        chunk_size_.push_back(size);
        total_ += size;
      }
    }
    *next_chunk = c;
    *next_used = used + cells;
    return chunks_[c]->slot(used);
  }

  // The running call returned: its cells are let go, its caller resumes
  // at the ip given back.
  // A ∇ call on the short stack returned.
  [[gnu::always_inline]] uint32_t leave_self() {
    if (!cur_.clean) {
      const Ref slot0 = cur_.slot0;
      for (uint32_t k = 0, slots = cur_.unit.slots; k < slots; ++k) {
        const Ref c = slot0 + kStride * k;
        if (slot_pocket(c)) slot_release(c);
      }
    }
    if (cur_.unit.uslots) uslots_.resize(cur_.uslot_base);
    box_top_ = cur_.box_base;
    const SelfFrame& f = selfs_[--self_top_];
    top_chunk_ = f.chunk;
    top_used_ = f.chunk_used;
    cur_.slot0 = f.slot0;
    cur_.box_base = f.box_base;
    cur_.uslot_base = f.uslot_base;
    cur_.clean = f.clean;
    const uint32_t ret = f.ret_ip;
    --cur_.self_depth;
    return ret;
  }
  uint32_t leave() {
    if (cur_.self_depth) return leave_self();
    if (cur_.unit.sysvars) {
      restore_sysvars(cur_);
      forget_sysvars();
    }
    for (uint32_t k = 0; k < cur_.unit.slots; ++k) slot_release(cur_.slot0 + kStride * k);
    if (cur_.own) {
      slot_release(cur_.fn);
      slot_release(cur_.vec);
    }
    uslots_.resize(cur_.uslot_base);
    box_top_ = cur_.box_base;
    top_chunk_ = cur_.chunk;
    top_used_ = cur_.chunk_used;
    const uint32_t ret = cur_.ret_ip;
    cur_ = stack_.back();
    stack_.pop_back();
    return ret;
  }

  static bool slot_empty(uint32_t k) { return !slot_pocket(sys_slot(k)); }
  static void slot_move_right_to_result() {
    const Ref r = sys_slot(SLOT_RIGHT), z = sys_slot(SLOT_RESULT);
    slot_pocket(z) = slot_pocket(r);
    slot_interior(z) = slot_accessor(z) = 0;
    slot_pocket(r) = slot_interior(r) = slot_accessor(r) = 0;
  }
  Act cur_;
  // The result register's number while it is held unboxed (tag 1): its
  // cell is empty then. The codes that read the cell put it there first.
  Box rz_;
  void rz_out() {
    if (rz_.tag) [[unlikely]] {
      rz_.tag = 0;
      num_out(sys_slot(SLOT_RESULT), rz_.v, rz_.squeezed);
    }
  }
  void drop_result() {
    rz_.tag = 0;
    slot_release(sys_slot(SLOT_RESULT));
  }
  std::vector<Act> stack_;
  // A ∇ call of a unit that localises no system variable: the caller's
  // position, cells and where the callee's cells began.
  struct SelfFrame {
    uint32_t ret_ip, slot0, box_base, uslot_base, chunk, chunk_used;
    bool clean;  // the caller's
  };
  std::vector<SelfFrame> selfs_;  // (grown, never shrunk: the records below self_top_)
  uint32_t self_top_ = 0, self_cap_ = 0;  // (self_cap_: selfs_.size())
  [[gnu::always_inline]] void push_self(const SelfFrame& f) {
    if (self_top_ == self_cap_) [[unlikely]] {
      selfs_.resize(selfs_.size() * 2 + 16);
      self_cap_ = static_cast<uint32_t>(selfs_.size());
    }
    selfs_[self_top_++] = f;
  }
  std::vector<uint32_t> uslots_;
  // The unboxed values of the calls' slots: in a store kept from run to
  // run (a run's own should another begin while it is in use).
  static inline std::vector<Box> pool_;
  static inline bool pool_busy_ = false;
  bool pooled_;
  std::vector<Box> own_boxes_;
  std::vector<Box>& boxes_;
  uint32_t box_top_ = 0;  // the boxes in use
  uint32_t box_size_ = 0;  // boxes_.size(): past the top, at least kBoxSlack
  static constexpr uint32_t kBoxSlack = 4;
  Ref fnreg_ = 0;  // the cell of the function register 6 names
  LocalRoots fn_root_{1};  // the function a name gave, until its call
  // 0: the function an operator derived for the next operator to take; 1:
  // the one being applied.
  LocalRoots derived_{2};

  // An operator's derived function (bytecode.h BC_OPER): made, and kept for
  // the next operator or applied to the argument registers (true: the
  // result register holds its value; false: kept).
  bool oper(uint32_t w, uint32_t& ip, uint32_t n) {
    const uint32_t op = bc_oper_op(w), left = bc_oper_left(w), right = bc_oper_right(w);
    if (!bc_oper_sound(op, left, right) || (!left && !derived_.get(0))) throw GiveUp{};
    const Ref p = fn_pocket_new(op);
    W(p, 3) = left ? left : derived_.take(0);
    W(p, 5) = right;
    if (bc_oper_keeps(w)) {
      derived_.set(0, p);
      return false;
    }
    derived_.set(1, p);
    if (ip >= n || bc_op(code_words(W(cur_.vec, 0))[ip]) != BC_TOKOFF || slot_empty(SLOT_RIGHT)) throw GiveUp{};
    ++ip;
    slot_release(sys_slot(SLOT_RESULT));
    // An error leaves the operator's records on the stack: they go with it.
    // (counted: the records move as the workspace does)
    const size_t depth = si_records();
    int rc;
    try {
      rc = op_apply_code(derived_.get(1));
    } catch (const AplError&) {
      while (si_records() > depth) si_pop_any();
      throw;
    }
    forget_sysvars();
    derived_.set(1, 0);
    if (rc || slot_empty(SLOT_RESULT)) {
      // (the operator needs the engine: the interpreter runs the call)
      while (si_records() > depth) si_pop_any();
      release_word(SYSBLOCK + 4 * SW_CURFN);
      hand_over_call(ip);
    }
    slot_release(sys_slot(SLOT_LEFT));
    slot_release(sys_slot(SLOT_RIGHT));
    return true;
  }
  std::vector<std::unique_ptr<LocalRoots>> chunks_;
  std::vector<uint32_t> chunk_size_;
  uint32_t top_chunk_ = 0, top_used_ = 0, total_ = 0;
  uint32_t passes_ = 0;
  uint32_t calls_ = 0;
  // The decoded steps of the run's first unit: a table kept from run to run
  // as the unboxed values' store is.
  static inline std::vector<Op> ops_pool_;
  static inline uint32_t ops_gen_ = 0;
  std::vector<Op> own_ops_;
  uint32_t gen_ = 0;
  int io_ = -1;
  int32_t fr_ = -1;
};

}  // namespace

void bc_forget_skips() { g_bc_skip = 0; }

bool bc_scalar_step(Ref d, BcScalarStep* s) {
  // What a call needs to run compiled (dfn_call), and no call of a run
  // that gave up still to be made interpreted.
  if (!is_dfn_record(d) || dfn_role(d) != 2 || (W(d, DFR_FLAGS) & (DFF_MAGIC | DFF_STOP_MARK)) || g_bc_skip ||
      g_eng.aplmon || g_eng.monitor_open || g_eng.trace_next_call || g_services.profile_event)
    return false;
  const Ref vec = W(d, DFR_CODE);
  Unit u;
  if (!unit_of(d, vec, &u) || u.sysvars || u.slots != 2 || u.uslots || code_length(vec) != 11) return false;
  // ⍺ and ⍵ into their slots, the two arguments loaded, the primitive
  // applied, its value returned.
  const uint32_t* c = code_words(vec);
  if (c[4] != bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0) || c[5] != bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1) ||
      bc_op(c[6]) != BC_LOAD || bc_reg(c[6]) != BR_LARG || bc_op(c[7]) != BC_LOAD || bc_reg(c[7]) != BR_RARG ||
      bc_op(c[8]) != BC_EVAL || bc_op(c[9]) != BC_TOKOFF || c[10] != bc_word(BC_RET, 0))
    return false;
  constexpr uint32_t kOmega = bc_move(BC_LOAD, 0, false, BK_SLOT, 1);
  const uint32_t lw = c[6] & ~(BC_COPY | 7u << 5), rw = c[7] & ~(BC_COPY | 7u << 5);
  s->omega_left = lw == kOmega;
  const uint32_t k = s->omega_left ? rw : lw;
  if ((s->omega_left ? lw : rw) != kOmega) return false;
  Ref v = 0;
  if (bc_kind(k) == BK_NAMEDCONST && bc_index(k) <= 1) {
    v = sysw(SW_ZERO + bc_index(k));
  } else if (bc_kind(k) == BK_LST) {
    const Ref list = W(d, DFR_SYMBOLS);
    if (!is_pocket_ref(list) || tw_kind(type_word(list)) != KIND_LIST || bc_index(k) >= tw_list_count(type_word(list)))
      return false;
    const Ref e = W(list, 3 + bc_index(k));
    if (is_pocket_ref(e)) v = W(e, 5);
  }
  if (!is_pocket_ref(v)) return false;
  s->fn = bc_n(c[8]);
  s->constant = v;
  return true;
}

namespace {

// The end keyword of the statement of dfn d whose text holds the token at
// offset off; 0 when none does.
uint32_t statement_holding(Ref d, uint32_t off) {
  const Ref body = W(d, DFR_BODY);
  if (off <= W(d, DFR_OPEN) || off >= W(d, DFR_CLOSE)) return 0;
  uint32_t pos = W(d, DFR_START);
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    if (pos > off) return pos;
    if (dfn_closing(kw_code_at(body, pos))) return 0;
    const uint32_t next = kw_link_at(body, pos);
    if (next <= pos) return 0;
    pos = next;
  }
  return 0;
}

}  // namespace

bool bc_run_dfn(bool* interrupted, uint32_t* from) {
  if (g_bc_decline) [[unlikely]] {
    g_bc_decline = false;
    return false;
  }
  const Ref d = curfn();
  const bool deffn = tw_kind(type_word(d)) == KIND_DEFFN;
  const Ref vec = W(d, deffn ? DF_CODE : DFR_CODE);
  if (!is_pocket_ref(vec) || pocket_kind(vec) != KIND_SIMPLE || pocket_etype(vec) != ET_INT32 ||
      pocket_rank(vec) != 1 || code_length(vec) < 5)
    return false;
  if (code_words(vec)[0] != BC_VERSION) {
    g_eng.error_pos = deffn ? 0 : W(d, DFR_OPEN);
    TV_SIGNAL(EN_INTERNAL, 433, "bytecode", 1);
  }
  if (g_bc_skip) {
    // A call at the caller's level or above: the interpreted run has ended
    // (it made fewer calls than the compiled run had).
    if (si_records() > g_bc_skip_depth) {
      --g_bc_skip;
      return false;
    }
    g_bc_skip = 0;
  }
  Unit unit;
  if (!unit_of(d, vec, &unit) || !slot_pocket(sys_slot(SLOT_RIGHT))) return false;
  g_bc_result_shy = false;

  LocalRoots r(kFixed + unit.slots + unit.nsys);
  r.set(0, vec);
  pocket_ref(vec);
  r.set(1, d);  // curfn's reference
  curfn() = 0;
  // The arguments as the call had them, for the interpreter if need be.
  const Ref lv = slot_pocket(sys_slot(SLOT_LEFT)), rv = slot_pocket(sys_slot(SLOT_RIGHT));
  if (lv) pocket_ref(lv);
  pocket_ref(rv);
  r.set(2, lv);
  r.set(3, rv);
  // What the result slot held before the call (the interpreted body would
  // let it go; put back should the interpreter run the call).
  {
    const Ref z = sys_slot(SLOT_RESULT);
    W(r.slot(4), 0) = slot_pocket(z);
    slot_pocket(z) = slot_interior(z) = slot_accessor(z) = 0;
  }
  uint32_t flags[5];
  flags_to_words(flags);
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  const ErrorHook outer = g_eng.error_hook;
  const uint32_t empty = empty_words() | 1u << SLOT_LEFT | 1u << SLOT_RIGHT | 1u << SLOT_RESULT;
  const uint32_t curfn_pos = g_eng.curfn_pos, error_pos = g_eng.error_pos;
  const auto budget = g_eng.token_budget;  // the interpreter's run, if need be, spends its own
  g_eng.error_hook = bc_error_hook;
  bool done = false, nameclass = false, rerun_all = false;
  uint32_t calls = 0;
  const size_t foreign_mark = bc_foreign_mark();
  std::optional<Machine> m(std::in_place, r, unit);
  m->set_foreign_mark(foreign_mark);
  if (from && !deffn) m->allow_hand_over();
  uint32_t statement = 0;
  try {
    m->run();
    done = true;
  } catch (const GiveUp&) {
  } catch (const HandOver& h) {
    statement = statement_holding(r.get(1), h.offset);  // (the record may have moved)
  } catch (const NameclassChanged& e) {
    // A callee's: the interpreter runs the call again, and the callee,
    // called from there, reports it where it was called.
    nameclass = e.top;
    rerun_all = !e.top;
  } catch (const AplError&) {
    if (!g_bc_bailing) {
      g_eng.error_hook = outer;
      throw;
    }
  }
  if (!done) {
    calls = m->calls();
    try {
      m->restore_all_sysvars();
    } catch (const AplError&) {
    }
    // (the arguments the interpreter's run is given)
    m->hand_over(r, &calls);
  }
  m.reset();  // its root records go before r's
  g_bc_bailing = false;
  g_eng.error_hook = outer;
  flags_from_words(flags);
  g_eng.curfn_pos = curfn_pos;
  g_eng.error_pos = error_pos;
  if (done) {
    bc_foreign_end(foreign_mark, false, 0);
    ++g_bc_calls;
    if (g_eng.token_budget) g_eng.token_budget -= g_eng.token_budget > 8 ? 8 : g_eng.token_budget - 1;
    slot_release(sys_slot(SLOT_LEFT));
    slot_release(sys_slot(SLOT_RIGHT));
    return true;  // the roots let go of the record, the saved arguments and the slots
  }
  g_eng.token_budget = budget;
  // The interpreter makes again the calls this run made before it
  // stopped: those run interpreted too (else each level of a recursion
  // would try again as deep, a tail call as long).
  // An interrupt stops the interpreted call before its first line: it
  // makes none of them.
  const bool stopped = g_bc_bail_event == EN_INTERRUPT || g_bc_bail_event == 1002;
  // (a call handed over: the calls made before its statement are not made
  // again)
  g_bc_skip = stopped || nameclass || rerun_all || statement ? 0 : calls;
  if (g_bc_skip) g_bc_skip_depth = si_records();
  // The foreign calls it made are not made again by the interpreted run
  // (none runs after a name's new class: the error is the call's).
  bc_foreign_end(foreign_mark, !nameclass, si_records());
  // Put everything back: the interpreter runs the call from its start.
  // (The scalar functions pop the frames of their walks as the error passes.)
  release_word(SYSBLOCK + 4 * SW_CURFN);
  drop_leftovers(empty);
  slot_set(sys_slot(SLOT_LEFT), r.take(2));
  slot_set(sys_slot(SLOT_RIGHT), r.take(3));
  slot_set(sys_slot(SLOT_RESULT), r.take(4));
  curfn() = r.take(1);
  if (stopped) {
    if (interrupted)
      *interrupted = true;
    else
      g_interrupt_pending = 1;
  }
  g_bc_bail_event = 0;
  if (statement) {
    *from = statement;
    g_bc_decline = true;
    ++g_bc_handed_over;
  }
  if (nameclass) {
    // Reported where the compiled function was called.
    TV_SIGNAL(EN_SYNTAX, 432, "bytecode", 2);
  }
  return false;
}

}  // namespace tv
