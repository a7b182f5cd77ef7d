// The workspace reservation, the system block, root slots and local roots.
//
// One 4 GiB range of address space is reserved at start-up. Everything that
// can hold a pocket reference lives inside it, so every reference is a 32-bit
// byte offset (Ref) and a workspace image is position-independent:
//   [0, 64K)            never mapped: 0 and the immediates stay invalid
//   [64K, 64K+512)      the live system block area (128 words)
//   save areas          per-arena copies of the system block (arenas 4..15)
//   shared accessors    the left, right and result accessors
//   root stack          local-root and accessor records of native callers
//   area pool           the memory areas of the arenas (arena 4 first)
//
// Invariant: no raw C++ pointer into the reservation is kept across a call
// that may allocate. Re-derive it from a Ref held in a slot or local root.
#pragma once
#include <cstdint>
#include <cstring>

#include "ws/types.h"
#include "platform/linkage.h"

namespace tv {

TV_LOCAL extern char* g_ws_base;  // base of the reservation

inline uint32_t* wp(Ref r) { return reinterpret_cast<uint32_t*>(g_ws_base + r); }
inline uint32_t& W(Ref r, uint32_t i) { return wp(r)[i]; }
inline int32_t size_word(Ref b) { return static_cast<int32_t>(W(b, 0)); }
inline uint32_t type_word(Ref p) { return W(p, 2); }
inline uint32_t ref_count(Ref p) { return W(p, 1); }
template <class T>
inline T* at(Ref r) { return reinterpret_cast<T*>(g_ws_base + r); }
inline Ref ref_of(const void* p) {
  return static_cast<Ref>(static_cast<const char*>(p) - g_ws_base);
}
inline bool is_pocket_ref(uint32_t v) { return v >= IMMEDIATE_LIMIT; }

// Fixed layout of the low part of the reservation.
constexpr Ref RES_GUARD = 0x10000;
constexpr Ref SYSBLOCK = 0x10000;                  // live system block area
constexpr uint32_t SYSBLOCK_WORDS = 113;
constexpr uint32_t SYSAREA_WORDS = 128;
constexpr Ref SAVE_AREAS = SYSBLOCK + SYSAREA_WORDS * 4;  // 12 x 272 words
constexpr uint32_t SAVE_AREA_WORDS = 272;
constexpr Ref SHARED_ACCESSORS = 0x14000;          // three accessor records
constexpr Ref ROOTSTACK_BASE = 0x20000;
constexpr Ref ROOTSTACK_END = 0x120000;
// Root stacks of the APL threads other than the first (threads/), in pieces.
constexpr Ref THREAD_ROOTSTACKS = ROOTSTACK_END;
constexpr Ref THREAD_ROOTSTACKS_END = 0x200000;
constexpr Ref POOL_BASE = 0x200000;
constexpr uint64_t RESERVATION_BYTES = 1ull << 32;
constexpr uint64_t MAXWS_MIN = 4ull << 20;
constexpr uint64_t MAXWS_DEFAULT = 16ull << 20;
// Largest MAXWS that fits the reservation beside the fixed low part and a
// minimum of room for the other arenas.
constexpr uint64_t MAXWS_LIMIT = RESERVATION_BYTES - (64ull << 20);

// System block words.
inline uint32_t& sysw(uint32_t i) { return W(SYSBLOCK, i); }
enum SysSlot : uint32_t {
  SLOT_FIRST = 0,
  SLOT_LEFT = 1,
  SLOT_RIGHT = 2,
  SLOT_RESULT = 3,
  SLOT_WORK0 = 4,  // work slots 4..10
  SLOT_COUNT = 11,
};
// Every system word is numbered here, and listed in kSysWords below: two
// names for one word are caught as the build compiles.
enum SysWord : uint32_t {
  SW_LINE_LIST = 36,
  SW_SI_TOP = 37,
  SW_ZERO = 38,
  SW_ONE = 39,
  SW_EMPTY_NUM = 40,
  SW_PLAIN41 = 41,
  SW_SCRATCH1 = 42,
  SW_SCRATCH2 = 43,
  SW_INT_CACHE = 44,
  SW_PLAIN45 = 45,
  SW_CURFN = 46,
  SW_PENDFN = 47,
  SW_SYSPTR0 = 49,  // system pointer k at word 49 + k, k < SYSPTR_COUNT
  // Six plain words: "BuildID=", the program's checksum in eight hex
  // digits, and zero bytes, written for each save (the image shows them).
  SW_BUILD_ID = 63,
  SW_WORK69 = 69,   // work words the error path and nested runs clear
  SW_WORK70 = 70,
  SW_COPY_MAP = 74,
  SW_ERROR_LOCATION = 75,
  SW_SYMNEW1 = 76,
  SW_SYMNEW2 = 77,
  SW_HANDLES_PROCESSOR = 78,  // the list of each kind of handle pocket (ws/handles.h)
  SW_PLAIN82 = 82,
  SW_PLAIN83 = 83,
  // Between ⎕SIGNAL and the recording of its event, the message or
  // specification to record.
  SW_PENDING_SIGNAL = 84,
  // The expression an 'E' or 'C' trap runs: the immediate-execution loop
  // takes it (a character vector) instead of reading a line.
  SW_TRAP_LINE = 85,
  SW_ROOT_NS = 89,
  // The options a bound program is made with (a byte vector) and the
  // version tables of each kind of bound file (persist/bind.h).
  SW_BIND_OPTIONS = 92,
  SW_BIND_VERSIONS = 93,
  SW_DESTRUCT_Q = 94,
  SW_TRIGGERS = 95,
  SW_THIS = 96,
  SW_PLAIN98 = 98,
  // Records of finished dfn calls kept for the next call (a chain through
  // their SI-link words, the head's current-statement word its length).
  SW_DFN_SPARES = 101,
  // A parenthesis or bracket frame kept for the next one (engine/si.h).
  SW_CALL_SPARE = 102,
  SW_HANDLES_DATA = 103,
  SW_HANDLES_PAIR = 104,
  // 1 while no frame of the SI runs a defined function that carries the
  // no-suspension flag (engine/si.h), 0 while that is not known.
  SW_SI_PLAIN = 106,
  SW_MAGIC_CACHE = 107,  // functions written in APL, fixed (engine/magic.h)
  // The value this process offers on the system clipboard, rendered in a
  // format when another program asks for it (src/gui/clipboard.h).
  SW_CLIP_VALUE = 108,
  // The GUI objects' table (src/gui/store.h).
  SW_GUI_STATE = 110,
  SW_WEAK_TABLE = 111,
  // The GUI event queue (src/gui/queue.h).
  SW_GUI_QUEUE = 112,
  SW_LAST = SW_GUI_QUEUE,
};
constexpr uint32_t SYSPTR_COUNT = 14;
constexpr SysWord kSysWords[] = {
    SW_LINE_LIST,    SW_SI_TOP,         SW_ZERO,       SW_ONE,          SW_EMPTY_NUM,      SW_PLAIN41,
    SW_SCRATCH1,     SW_SCRATCH2,       SW_INT_CACHE,  SW_PLAIN45,      SW_CURFN,          SW_PENDFN,
    SW_WORK69,       SW_WORK70,         SW_COPY_MAP,   SW_ERROR_LOCATION, SW_SYMNEW1,      SW_SYMNEW2,
    SW_HANDLES_PROCESSOR, SW_PLAIN82,   SW_PLAIN83,    SW_PENDING_SIGNAL, SW_TRAP_LINE,    SW_ROOT_NS,
    SW_DESTRUCT_Q,   SW_TRIGGERS,       SW_THIS,       SW_PLAIN98,      SW_DFN_SPARES,     SW_CALL_SPARE,
    SW_HANDLES_DATA, SW_HANDLES_PAIR,   SW_SI_PLAIN,   SW_MAGIC_CACHE, SW_GUI_STATE,   SW_WEAK_TABLE,
    SW_GUI_QUEUE,    SW_BIND_OPTIONS,   SW_BIND_VERSIONS, SW_BUILD_ID,     SW_CLIP_VALUE,
};
// Each listed word has a number of its own, after the slots, outside the
// system pointers and inside the block.
constexpr bool sys_words_distinct() {
  for (size_t i = 0; i < sizeof kSysWords / sizeof kSysWords[0]; ++i) {
    const uint32_t w = kSysWords[i];
    if (w < SW_LINE_LIST || w >= SYSBLOCK_WORDS || (w >= SW_SYSPTR0 && w < SW_SYSPTR0 + SYSPTR_COUNT)) return false;
    for (size_t j = 0; j < i; ++j)
      if (kSysWords[j] == w) return false;
  }
  return true;
}
static_assert(sys_words_distinct(), "two system words share a number");
constexpr uint32_t SP_OBJECTS = 0, SP_SYMTAB = 3, SP_SYSVAR_NODES = 4, SP_CONST_TREE = 5,
                   SP_CONST_LIST = 6, SP_EMPTY_CHAR = 7, SP_SYSVARS_A = 11,
                   SP_SYSVARS_B = 12, SP_SYSVARS_C = 13;
inline uint32_t& sysptr(uint32_t k) { return sysw(SW_SYSPTR0 + k); }
constexpr bool sysword_is_plain(uint32_t i) {
  return i == 41 || i == 45 || i == 82 || i == 83 || i == 98 || (i >= 63 && i < 69);
}

// A PocketSlot is three words: pocket (or immediate or 0), interior pointer
// into that pocket (or 0), accessor registered on it (or 0). Slots are named
// by the Ref of their first word.
constexpr Ref sys_slot(uint32_t k) { return SYSBLOCK + 4 * (3 + 3 * k); }
inline uint32_t& slot_pocket(Ref s) { return W(s, 0); }
inline uint32_t& slot_interior(Ref s) { return W(s, 1); }
inline uint32_t& slot_accessor(Ref s) { return W(s, 2); }
// The pocket held by system slot k (SLOT_LEFT, SLOT_RIGHT, ...).
inline Ref slotp(uint32_t k) { return slot_pocket(sys_slot(k)); }

// LocalRoot record: pocket, interior, accessor, spare, next.
constexpr uint32_t LOCALROOT_WORDS = 5;
TV_LOCAL extern Ref g_local_head;       // head of the local-root chain (0 = none)
extern Ref g_local_base_mark;  // record at which the loaded arena's chain begins

// Root stack: LIFO storage for local roots and accessors of native callers.
// Each APL thread has a root stack of its own: the running one's ends at
// g_rootstack_end. The local-root chains of the threads that are switched
// out are linked one after another from g_parked_locals: the walkers of
// roots visit them after the running thread's chain.
TV_LOCAL extern Ref g_rootstack_top;
TV_LOCAL extern Ref g_rootstack_end;
extern Ref g_parked_locals;
Ref rootstack_alloc(uint32_t words);  // zeroed, 16-byte aligned
[[noreturn]] void rootstack_exhausted();  // system error 197
// Whether the running thread's root stack is nearly used up: native code
// that nests without bound (the parts of a function value) stops there
// with LIMIT ERROR while the error path still has room.
constexpr uint32_t ROOTSTACK_RESERVE = 1024;
inline bool rootstack_low() { return g_rootstack_end - g_rootstack_top < ROOTSTACK_RESERVE; }
// The root stacks of the other APL threads: pieces of THREAD_ROOTSTACK_BYTES,
// from the fixed area first and then from areas of the pool taken as they
// are needed (kept for the process). 0 when no memory is left for one.
constexpr uint32_t THREAD_ROOTSTACK_BYTES = 8192;
Ref rootstack_piece_take();
void rootstack_piece_give(Ref piece);
// Whether r lies in a root stack (the interpreter's or a thread's).
bool in_rootstack(Ref r);

// Debug flags (0x20 verify after compaction and move every block at every
// allocation once the countdown runs out, or at every g_debug_period-th one if
// that is above 1; 0x1 heap validation; 0x8 keystroke log; 0x100 class links).
extern uint32_t g_debug_flags;
extern int64_t g_debug_countdown;
extern int64_t g_debug_period;
// Tests: the allocation this many allocations on (counting from 1) fails
// with WS FULL, once; 0 none.
extern int64_t g_debug_fail_after;

// The reservation.
void reservation_init(uint64_t preferred_base = 0);
bool reservation_ready();

}  // namespace tv
