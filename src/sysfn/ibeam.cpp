// The I-beam dispatcher and the small services that live in it.
#include "sysfn/ibeam.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/state.h"
#include "fndef/idiom.h"
#include "fndef/keywords.h"
#include "base/syserror.h"
#include "platform/process.h"
#include "struct/structural.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeamx_util.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/compact.h"
#include "ws/roots.h"
#include "ws/weakref.h"

namespace tv {

// Routes an I-beam call to a service looked up by number in a sorted table. The dispatcher reads
// the number from the current derived function, finds its row, checks the valence and runs the
// service, which takes its arguments from the slots and leaves its result there. A number is found
// only once its registration has run; ibeam_install does that for the services here. Three
// process-wide numbers back the switch services until ibeam_state_reset zeroes them. Number 85 and
// the experimental range can return an action code of their own instead of 0.
int (*g_ibeam_experimental)(int32_t number, bool dyadic) = nullptr;

namespace {

constexpr int MSG_INVALID_IBEAM = 5;  // "Invalid I-Beam function selection"
constexpr int MSG_REMOVED = 60;       // "This I-Beam function has been removed"

struct Row {
  int32_t number;
  IbeamService service;
  IbeamValence valence;
};
// Both find_row and ibeam_register search this by bisection, so the order must survive each
// insertion. An insertion may also move the rows, so a pointer from find_row must not be kept
// across one.
std::vector<Row> g_rows;  // sorted by number

// Numbers the system knows whose service is not (or cannot be) here: NONCE
// ERROR rather than an invalid selection. Ranges are inclusive.
constexpr int32_t kKnown[][2] = {
    {8, 8},       {16, 16},     {20, 20},     {60, 60},     {85, 85},     {127, 127},
    {180, 181},   {200, 200},   {219, 220},   {400, 400},   {510, 511},   {600, 600},
    {666, 667},   {700, 702},   {800, 802},   {900, 900},   {911, 911},   {950, 950},
    {1100, 1100}, {1111, 1112}, {1159, 1159}, {1215, 1215}, {1234, 1234}, {2000, 2000},
    {2002, 2002}, {2010, 2012}, {2014, 2023}, {2030, 2035}, {2041, 2041}, {2100, 2102},
    {2194, 2194}, {2328, 2328}, {2350, 2350}, {2400, 2401}, {2450, 2455}, {2500, 2503},
    {2510, 2510}, {2520, 2520}, {3000, 3000}, {3002, 3006}, {3008, 3009}, {3317, 3317},
    {3320, 3323}, {3500, 3502}, {3600, 3601}, {4070, 4070}, {4074, 4074}, {4454, 4454},
    {5977, 5977}, {7159, 7162}, {8410, 8419}, {8659, 8659}, {8666, 8667}, {8792, 8792},
    {8835, 8835}, {16807, 16807}, {49374, 49374}, {50100, 50100},
};

// Consulted only after find_row fails, so a number may be listed here and registered too: the
// service wins. For example 2015 lies within 2014 to 2023 and is known, while 2013 falls between
// two ranges and is not.
bool known(int32_t n) {
  for (const auto& r : kKnown)
    if (n >= r[0] && n <= r[1]) return true;
  return false;
}

const Row* find_row(int32_t n) {
  auto it = std::lower_bound(g_rows.begin(), g_rows.end(), n,
                             [](const Row& r, int32_t k) { return r.number < k; });
  // The search stops at the first row not below n, which may be a larger number or the end, hence
  // both tests.
  return it != g_rows.end() && it->number == n ? &*it : nullptr;
}

using ibx::result_set;

// The number of the operand, checked in the order the errors take.
int32_t operand_number(Ref fn) {
  Ref op = W(fn, 3);
  if (!is_pocket_ref(op)) TV_SIGNAL(EN_SYNTAX, MSG_INVALID_IBEAM, "ibeam", 1);
  uint32_t k = pocket_kind(op);
  if (k != KIND_SIMPLE && k != KIND_NESTED) TV_SIGNAL(EN_SYNTAX, MSG_INVALID_IBEAM, "ibeam", 2);
  // Length is tested before type, so a two-character operand gives LENGTH ERROR and a single
  // character DOMAIN ERROR.
  if (pocket_count(op) != 1) TV_SIGNAL(EN_LENGTH, MSG_INVALID_IBEAM, "ibeam", 3);
  if (k != KIND_SIMPLE || !(kElementTypes[pocket_etype(op)].flags & ETF_NUMERIC))
    TV_SIGNAL(EN_DOMAIN, MSG_INVALID_IBEAM, "ibeam", 4);
  double x = 0;
  if (!number_at(op, 0, x)) TV_SIGNAL(EN_DOMAIN, MSG_INVALID_IBEAM, "ibeam", 5);
  double r = std::nearbyint(x);
  // The tolerance is relative, with a floor of 1e-13 near zero: 102.000000000001 is off by 1e-12,
  // within 1.02e-11, and counts as 102. The negated comparison also turns away a NaN. The range
  // test must precede the cast, which is undefined outside 32 bits.
  if (!(std::fabs(x - r) <= 1e-13 * std::fmax(1.0, std::fabs(r))) || r < -2147483648.0 || r > 2147483647.0)
    TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 6);
  return static_cast<int32_t>(r);
}

// ---- services of the dispatcher itself --------------------------------------

// Switches and stores of the process (the session keeps them between
// workspaces).
int32_t g_error_break = 0;      // 600
int32_t g_refresh_switch = 0;   // 2328
int32_t g_stored_number = 0;    // 10000

void ib_refcount(bool) {
  Ref v = slotp(SLOT_RIGHT);
  // A right argument that is not a pocket has no count and gives 0. Counts above 2147483647 go out
  // as floats, since a 32-bit integer would turn negative.
  uint32_t n = is_pocket_ref(v) ? ref_count(v) : 0;
  result_set(n > 2147483647u ? scalar_float(static_cast<double>(n)) : scalar_int(static_cast<int32_t>(n)));
}

// Compares the two references, not the contents: equal arrays held in separate pockets give 0.
void ib_same(bool) { ibeam_result_bool(slotp(SLOT_LEFT) == slotp(SLOT_RIGHT)); }

void ib_catenate(bool dyadic) {
  if (dyadic) {
    prim_catenate();
    return;
  }
  Ref v = slotp(SLOT_RIGHT);
  // The right slot keeps its own reference, which is released after the call, so the result needs
  // another.
  pocket_ref(v);
  result_set(v);
}

void ib_one(bool) { ibeam_result_bool(true); }

void ib_dmx_replace(bool) {
  int32_t en = ibeam_int_of(slotp(SLOT_RIGHT));
  // A new record for the event; -1 only clears the current one.
  if (en == -1)
    dmx_reset();
  else
    dmx_record(en, 0, 0, 0, "ibeam", 511, 0);
  if (en != -1) dmx_store_dm();
  ibeam_result_bool(true);
}

// A switch: the result is its old value, the argument its new one.
void swap_switch(int32_t& sw, int32_t now) {
  int32_t old = sw;
  sw = now;
  result_set(scalar_int(old));
}

void ib_error_break(bool) {
  int32_t v = ibeam_int_of(slotp(SLOT_RIGHT));
  // Tested before the swap, so a refused value leaves the switch as it was.
  if (v != 0 && v != 1) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 600);
  swap_switch(g_error_break, v);
}

void ib_syserror(bool) { syserror(ibeam_int_of(slotp(SLOT_RIGHT))); }

void ib_refresh(bool) {
  Ref v = slotp(SLOT_RIGHT);
  // An empty argument counts as 0 here, where ibeam_int_of alone would give DOMAIN ERROR.
  int32_t now = is_array_value(v) && pocket_count(v) ? ibeam_int_of(v) : 0;
  swap_switch(g_refresh_switch, now);
}

void ib_option_word(bool) {
  int32_t v = ibeam_int_of(slotp(SLOT_RIGHT));
  // The old word is read before line order lets the new one replace it; a value other than 0 or 1
  // leaves the word unchanged.
  uint32_t old = sysw(SW_PLAIN82);
  result_set(scalar_uint(old));
  if (v < 0 || v > 1) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 2400);
  sysw(SW_PLAIN82) = static_cast<uint32_t>(v);
}

void ib_stored_number(bool) { swap_switch(g_stored_number, ibeam_int_of(slotp(SLOT_RIGHT))); }

void ib_tables(bool) {
  int32_t sel = ibeam_int_of(slotp(SLOT_RIGHT));
  switch (sel) {
    case 2: result_set(dmx_catalogue_list()); return;
    case 3: result_set(kw_colon_list()); return;
    case 4: result_set(sysvar_cell_listing()); return;
    case 1: result_set(idiom_list()); return;
    case 0: case 5: TV_SIGNAL(EN_NONCE, 0, "ibeam", 2031);
    default: TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 2031);
  }
}

// The catalogue as a matrix: a row per message of (category, category name,
// position, text).
void ib_catalogue(bool) {
  // Both arrays stay in roots and are fetched again at each use, because an allocation may move
  // blocks.
  LocalRoots r(2);
  r.set(0, dmx_catalogue_list());
  uint32_t n = pocket_count(r.get(0));
  uint32_t shape[2] = {n, 4};
  r.set(1, array_alloc(ET_NESTED, 2, shape));
  for (uint32_t i = 0; i < n; ++i) {
    Ref row = W(pocket_data(r.get(0)), i);
    for (uint32_t j = 0; j < 4; ++j) {
      Ref item = W(pocket_data(row), j);
      // The item is now held by the list and by the matrix, so it needs a second reference. Row 2,
      // column 3 lands at element 4×2+3 = 11.
      pocket_ref(item);
      W(pocket_data(r.get(1)), 4 * i + j) = item;
    }
  }
  result_set(r.take(1));
}

// A double holds whole nanoseconds exactly up to 2^53, about 104 days; past that the low digits
// round.
void ib_counter(bool) { result_set(scalar_float(static_cast<double>(platform::monotonic_ns()))); }
// Ticks per second of service 210: a difference of 2500000000 divided by this is 2.5 seconds.
void ib_frequency(bool) { result_set(scalar_float(1e9)); }

// Services of other layers with the calling convention of their own.
void ib_wsid(bool) { ibeam_wsid(); }
void ib_wsext(bool) { ibeam_wsext(); }

// A value taken over, or the empty numeric vector for none.
void result_or_empty(Ref v) {
  // Takes over the caller's reference to v; the shared empty vector gets a fresh one so that both
  // paths hand result_set a reference it can own.
  if (!v) {
    v = shared_empty_num();
    pocket_ref(v);
  }
  result_set(v);
}

void ib_weak_add(bool) {
  uint32_t h = weakref_add(sys_slot(SLOT_RIGHT));
  result_set(scalar_uint(h));
}
void ib_weak_get(bool) {
  Ref t = weakref_get(static_cast<uint32_t>(ibeam_int_of(slotp(SLOT_RIGHT))));
  if (t) pocket_ref(t);
  result_or_empty(t);
}
void ib_weak_remove(bool) {
  int32_t h = ibeam_int_of(slotp(SLOT_RIGHT));
  // Without this test the cast would turn -1 into handle 4294967295.
  if (h < 0) TV_SIGNAL(EN_DOMAIN, 0, "weak_references", 103);
  Ref t = weakref_remove(static_cast<uint32_t>(h));
  if (t) pocket_ref(t);
  result_or_empty(t);
}
void ib_weak_list(bool) { result_set(weakref_list()); }
void ib_weak_reset(bool) { weakref_reset(); }

void ib_removed(bool) { TV_SIGNAL(EN_DOMAIN, MSG_REMOVED, "ibeam", 101); }

void ib_dyadic_nothing(bool dyadic) {
  // Registered for either valence, so a monadic call reaches this DOMAIN ERROR instead of the
  // dispatcher's SYNTAX ERROR. A dyadic call leaves no result.
  if (!dyadic) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 2034);
}

}  // namespace

int32_t ibeam_int_of(Ref v) {
  double x = 0;
  // Only the first element counts: 5 6 7 gives 5. The count is tested before number_at because an
  // empty array has no element 0.
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || pocket_count(v) == 0 || !number_at(v, 0, x))
    TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 10);
  double r = std::nearbyint(x);
  if (!(std::fabs(x - r) <= 1e-13 * std::fmax(1.0, std::fabs(r))) || r < -2147483648.0 || r > 2147483647.0)
    TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 11);
  return static_cast<int32_t>(r);
}

void ibeam_result_bool(bool b) {
  Ref v = b ? shared_one() : shared_zero();
  pocket_ref(v);
  result_set(v);
}

void ibeam_register(int32_t number, IbeamService service, IbeamValence valence) {
  auto it = std::lower_bound(g_rows.begin(), g_rows.end(), number,
                             [](const Row& r, int32_t k) { return r.number < k; });
  // Registering a number again replaces its service and valence in place, so the last registration
  // wins and numbers stay unique.
  if (it != g_rows.end() && it->number == number) {
    it->service = service;
    it->valence = valence;
    return;
  }
  g_rows.insert(it, Row{number, service, valence});
}

int ibeam_dispatch() {
  int32_t n = operand_number(curfn());
  bool dyadic = slotp(SLOT_LEFT) != 0;
  // A service registered in this range takes precedence over the experimental hook.
  if (n >= 9000 && n <= 9999 && !find_row(n)) {
    if (!g_ibeam_experimental) TV_SIGNAL(EN_NONCE, 0, "ibeam", 9000);
    return g_ibeam_experimental(n, dyadic);
  }
  // Tested ahead of the table, so a row registered under 85 would not be reached.
  if (n == 85) return execute_ibeam();  // runs APL: the engine goes on with the line
  const Row* row = find_row(n);
  if (!row) {
    if (known(n)) TV_SIGNAL(EN_NONCE, 0, "ibeam", 20);
    TV_SIGNAL(EN_DOMAIN, MSG_INVALID_IBEAM, "ibeam", 21);
  }
  // Valence is judged only once a row is found, so an unknown number reports its own error
  // whatever the arguments.
  if (row->valence == IBEAM_MONADIC && dyadic) TV_SIGNAL(EN_SYNTAX, 24, "ibeam", 22);
  if (row->valence == IBEAM_DYADIC && !dyadic) TV_SIGNAL(EN_SYNTAX, 23, "ibeam", 23);
  row->service(dyadic);
  return 0;
}

void ibeam_state_reset() {
  g_error_break = g_refresh_switch = g_stored_number = 0;
}

[[gnu::cold]] void ibeam_install() {
  static bool done = false;
  // A second run would put these services back over any registered since under the same numbers.
  if (done) return;
  done = true;
  ibeam_register(101, ib_removed);
  ibeam_register(1113, ib_removed);
  ibeam_register(102, ib_refcount);
  ibeam_register(537413, ib_same, IBEAM_DYADIC);
  ibeam_register(7357, ib_catenate);
  ibeam_register(3322, ib_one);
  ibeam_register(511, ib_dmx_replace);
  ibeam_register(600, ib_error_break);
  ibeam_register(1300, ib_syserror);
  ibeam_memdiag_install();
  ibeam_register(2328, ib_refresh);
  ibeam_register(2400, ib_option_word);
  ibeam_register(10000, ib_stored_number);
  ibeam_register(2031, ib_tables);
  ibeam_register(510, ib_catalogue);
  ibeam_register(210, ib_counter);
  ibeam_register(211, ib_frequency);
  ibeam_register(2034, ib_dyadic_nothing);
  ibeam_register(127, ibeam_scribble);
  ibeam_register(2000, ibeam_memstats);
  ibeam_register(2002, ibeam_compact);
  ibeam_register(2450, ib_weak_add);
  ibeam_register(2451, ib_weak_get);
  ibeam_register(2452, ib_weak_remove);
  ibeam_register(2453, ib_weak_list);
  ibeam_register(2454, ib_weak_reset);
  ibeam_register(3600, ib_wsid, IBEAM_MONADIC);
  ibeam_register(3601, ib_wsext, IBEAM_MONADIC);
  ibeam_diag_install();
}

}  // namespace tv
