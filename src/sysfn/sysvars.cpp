// System variables: cells, defaults, validation and reading.
#include "sysfn/sysvars.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "format/decconv.h"
#include "platform/files.h"
#include "struct/assign.h"
#include "sysfn/avu.h"
#include "sysfn/dmx.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

// Keeps the values of the system variables in three blocks of cells (session, workspace,
// namespace), checks what is assigned to them and hands the values out. An assigned value waits in
// the right argument slot: sysvar_assign squeezes it, sysvar_set validates it and builds the
// pocket to keep, and cell_store puts that into the cell. An empty right slot asks for the
// default, which is how sysvars_clear fills new blocks. Reading goes through sysvar_get, whose
// result is a reference the caller owns. Hooks in g_sysvar_owners, where set, replace or follow up
// the plain handling of some variables.
SysvarOwners g_sysvar_owners = {};

namespace {

// The line argument is a tag that tells the raising places apart, not a source line. Because this
// never returns, callers need no value or break after it.
[[noreturn]] void sysvar_fail(int en, int line, int msgno = 0) { TV_SIGNAL(en, msgno, "quadvar", line); }

// Indexed by the variable's number, so the order must match kCellIndex and the SYSVAR_ constants.
const char16_t* const kNames[SYSVAR_COUNT] = {
    u"⎕CT",  u"⎕DIV", u"⎕IO",    u"⎕LX",  u"⎕PP",    u"⎕PW",    u"⎕RL",  u"⎕RTL",
    u"⎕TRAP", u"⎕SM",  u"⎕WSID",  u"⎕",    u"⍞",     u"⎕SE",    u"",     u"⎕ML",
    u"⎕PATH", u"⎕WX",  u"⎕USING", u"⎕AVU", u"⎕TNAME", u"⎕FR",    u"⎕DCT", u"⎕DMX",
};

// Cell of each number within its block (-1: no block cell).
constexpr int8_t kCellIndex[SYSVAR_COUNT] = {
    0, 1, 2, 0, 4, 0, 5, 6, 3, 2, 4, -1, -1, 1, -1, 3, 2, 7, 8, 9, WSCELL_TNAME, 5, 6, WSCELL_DMX,
};

// Configurable defaults.
struct DefaultRow {
  // Also the index of this row's value in g_default.
  uint32_t number;
  const char* key;
  // Both bounds are inclusive. They limit the configured default and, through bounded(), the
  // values a program may assign.
  int32_t builtin, lo, hi;
};
// The ⎕PW row is in terms of ⎕PW itself, although its key counts session columns; config_read
// converts. A variable without a row has no configurable default.
constexpr DefaultRow kDefaults[] = {
    {SYSVAR_DIV, "DEFAULT_DIV", 0, 0, 1},      {SYSVAR_IO, "DEFAULT_IO", 1, 0, 1},
    {SYSVAR_PP, "DEFAULT_PP", 10, 1, 34},      {SYSVAR_PW, "SESSION_COLS", 76, 42, 32767},
    {SYSVAR_RL, "DEFAULT_RL", 16807, 1, 2147483646},
    {SYSVAR_RTL, "DEFAULT_RTL", 0, 0, 32767},  {SYSVAR_ML, "DEFAULT_ML", 1, 0, 3},
    {SYSVAR_WX, "DEFAULT_WX", 3, 0, 3},        {SYSVAR_FR, "DEFAULT_FR", 645, 645, 1287},
};
// Valid only after config_read; numbers without a row in kDefaults stay 0.
int32_t g_default[SYSVAR_COUNT] = {};
bool g_config_read = false;

const DefaultRow* default_row(uint32_t n) {
  for (const DefaultRow& r : kDefaults)
    if (r.number == n) return &r;
  return nullptr;
}

// Fills g_default from the configuration once; sysvar_config_reset makes the next call read it
// again.
void config_read() {
  if (g_config_read) return;
  g_config_read = true;
  for (const DefaultRow& r : kDefaults) {
    int32_t v;
    // With the built-in 76 the key is asked for with default 77 and bounds 43 to 32768; the answer
    // 77 then becomes ⎕PW 76.
    if (r.number == SYSVAR_PW) {
      // The session counts its columns one wider than ⎕PW.
      v = static_cast<int32_t>(config_int_bounded(r.key, r.builtin + 1, r.lo + 1, r.hi + 1)) - 1;
    } else {
      v = static_cast<int32_t>(config_int_bounded(r.key, r.builtin, r.lo, r.hi));
      // The bounds let through numbers between the two legal values: a configured 1000 passes them
      // and is replaced by 645 here.
      if (r.number == SYSVAR_FR && v != 645 && v != 1287) v = r.builtin;
    }
    g_default[r.number] = v;
  }
}

// Any scope other than session and workspace gives the namespace block. The reference is fetched
// anew at each call, because blocks are replaced and may move.
Ref block_of(int scope) {
  return sysptr(scope == SCOPE_SESSION ? SP_SYSVARS_A
                : scope == SCOPE_WORKSPACE ? SP_SYSVARS_B
                                           : SP_SYSVARS_C);
}


// Store a new reference in variable n's cell, releasing the old value.
void cell_store(uint32_t n, Ref v) {
  // Unsharing may allocate, which can move pockets, so the new value waits on a local root and is
  // fetched again afterwards. Without the unsharing, the change would show in every other holder
  // of the block.
  if (sysvar_scope(n) == SCOPE_NAMESPACE) {
    LocalRoots hold(1);
    hold.set(0, v);
    sysvar_ns_unshare();
    v = hold.take(0);
  }
  // The cell's address is taken only now: unsharing may have put another block in place.
  Ref cell = sysvar_cell(n);
  if (!cell) {
    // This function owns v from the moment it is called, so it gives the reference back before
    // signalling.
    pocket_release(v);
    sysvar_fail(EN_VALUE, 90);
  }
  // The cell gets its new value before the old one is released, so it never refers to a released
  // pocket.
  Ref old = W(cell, 0);
  W(cell, 0) = v;
  pocket_release(old);
}

// ---- reading the assigned value ---------------------------------------------

inline bool is_array(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)); }
inline bool is_char_type(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// The one element of v as a number. LENGTH ERROR unless v has exactly one
// element; DOMAIN ERROR when it is not a real number.
double single_number(Ref v, int line) {
  if (!is_array(v)) sysvar_fail(EN_DOMAIN, line);
  if (pocket_count(v) != 1) sysvar_fail(EN_LENGTH, line);
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    // Booleans are packed eight to a byte, first element in the top bit: a byte of 0x80 reads as
    // 1.
    case ET_BOOLEAN: return (*at<uint8_t>(d) >> 7) & 1;
    case ET_INT8: return *at<int8_t>(d);
    case ET_INT16: return *at<int16_t>(d);
    case ET_INT32: return *at<int32_t>(d);
    case ET_INT64: return static_cast<double>(*at<int64_t>(d));
    case ET_FLOAT64: return *at<double>(d);
    case ET_CMPX:
      // The imaginary part must be exactly zero, with no tolerance: 3J0 gives 3, while 3J1E¯20 is
      // refused.
      if (at<double>(d)[1] != 0) sysvar_fail(EN_DOMAIN, line);
      return at<double>(d)[0];
    case ET_DECF_DPD: {
      decconv::Dec128 x;
      std::memcpy(&x, at<char>(d), sizeof x);
      return decconv::dec_to_double(x);
    }
    case ET_NESTED: {
      // An enclosed simple scalar is that scalar.
      Ref item = W(d, 0);
      // The item must be a simple scalar, so the recursion goes one level deep; a doubly enclosed
      // number is a DOMAIN ERROR.
      if (is_array(item) && pocket_kind(item) == KIND_SIMPLE && pocket_rank(item) == 0)
        return single_number(item, line);
      sysvar_fail(EN_DOMAIN, line);
    }
    default: sysvar_fail(EN_DOMAIN, line);
  }
}

// Integers within the fixed conversion tolerance, independent of ⎕CT.
int32_t single_int32(Ref v, int line) {
  double x = single_number(v, line);
  double r = std::nearbyint(x);
  // The tolerance is relative above 1 and absolute below. Near 1000000 it is 1E¯8, so a value off
  // by 1E¯9 is taken as the integer; 2.5 rounds to 2, is off by 0.5 and fails.
  if (std::fabs(x - r) > 1e-14 * std::fmax(1.0, std::fabs(r))) sysvar_fail(EN_DOMAIN, line);
  // This must come before the cast, since converting a double outside the int32 range is undefined
  // in C++.
  if (r < -2147483648.0 || r > 2147483647.0) sysvar_fail(EN_DOMAIN, line);
  return static_cast<int32_t>(r);
}

// An integer within the variable's row of kDefaults: for ⎕PP, 34 is accepted and 0 or 35 is a
// DOMAIN ERROR. Without a row, only the int32 range limits it.
int32_t bounded(Ref v, uint32_t n, int line) {
  int32_t x = single_int32(v, line);
  const DefaultRow* r = default_row(n);
  if (r && (x < r->lo || x > r->hi)) sysvar_fail(EN_DOMAIN, line);
  return x;
}

// The characters of a simple character array of rank at most 1 as code
// points (DOMAIN ERROR for other types, RANK ERROR above rank 1).
std::u32string char_text(Ref v, int line) {
  if (!is_array(v)) sysvar_fail(EN_DOMAIN, line);
  uint32_t t = pocket_etype(v);
  uint32_t n = pocket_count(v);
  if (pocket_rank(v) > 1) sysvar_fail(EN_RANK, line);
  // Any empty simple array is the empty text.
  if (!is_char_type(t) && !(n == 0 && pocket_kind(v) == KIND_SIMPLE)) sysvar_fail(EN_DOMAIN, line);
  std::u32string s(n, 0);
  Ref d = pocket_data(v);
  // Elements are widened one for one: bytes are not translated and UTF-16 surrogates are not
  // joined. An empty numeric array falls to the default, having nothing to copy.
  switch (t) {
    case ET_CHAR8: case ET_WCHAR8:
      for (uint32_t i = 0; i < n; ++i) s[i] = at<uint8_t>(d)[i];
      break;
    case ET_WCHAR16:
      for (uint32_t i = 0; i < n; ++i) s[i] = at<uint16_t>(d)[i];
      break;
    case ET_WCHAR32:
      for (uint32_t i = 0; i < n; ++i) s[i] = at<uint32_t>(d)[i];
      break;
    default: break;
  }
  return s;
}

// The result is a vector even for one character or none, and is a new reference that the caller
// must store, root or release.
Ref char32_vector(const std::u32string& s) {
  Ref p = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(at<char>(pocket_data(p)), s.data(), 4 * s.size());
  return p;
}

Ref char32_vector(const char16_t* s) {
  std::u32string t;
  while (*s) t.push_back(*s++);
  return char32_vector(t);
}

// ---- ⎕WSID ------------------------------------------------------------------

inline bool is_separator(char32_t c) { return c == U'/' || c == U'\\' || c == U':'; }

// The extensions of WSEXT in order (".tws" and the bare name by default).
std::vector<std::u32string> ws_extensions() {
  // Splitting always yields at least one entry, so wsid_value may take front() unchecked. A colon
  // at the end yields a last, empty entry, which stands for the bare name.
  const char* e = platform::os_getenv("WSEXT");
  std::string text = e && *e ? e : ".tws:";
  std::vector<std::u32string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.emplace_back(part.begin(), part.end());
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Position of the extension's dot, or npos when the name has none.
size_t extension_at(const std::u32string& s) {
  // The scan runs backwards and stops at a separator, so a dot in a directory does not count:
  // "a.b/work" has no extension, while "work.old" has one at 4.
  for (size_t i = s.size(); i-- > 0;) {
    if (is_separator(s[i])) return std::u32string::npos;
    if (s[i] == U'.') return i;
  }
  return std::u32string::npos;
}

// Exclusive: the longest name that can be stored has 259 characters.
constexpr size_t WSID_LIMIT = 260;

// The form of the stored value records whether an extension was added: a simple vector if so, an
// enclosed one if the name was complete. wsid_read relies on this.
Ref wsid_value(Ref v) {
  std::u32string s = char_text(v, 120);
  if (s.size() >= WSID_LIMIT) sysvar_fail(EN_LENGTH, 121, 53);
  // With the default extensions "work" becomes "work.tws". "work.old", "dir/" and the empty name
  // are kept as they are.
  bool append = !s.empty() && !is_separator(s.back()) && extension_at(s) == std::u32string::npos;
  if (!append) {
    // Held enclosed: the name is read back exactly as given.
    LocalRoots r(1);
    // The text must be rooted while the box is allocated, as the allocation may move it.
    r.set(0, char32_vector(s));
    Ref box = pocket_alloc(ET_NESTED, 0, 1);
    W(pocket_data(box), 0) = r.take(0);
    return box;
  }
  s += ws_extensions().front();
  // Checked again because the extension counts too: 256 characters pass the first test, but with
  // ".tws" they make 260 and fail.
  if (s.size() >= WSID_LIMIT) sysvar_fail(EN_LENGTH, 122, 53);
  return char32_vector(s);
}

// Undoes wsid_value: an enclosed name comes back unchanged, a simple one without its known
// extension. Returns a new reference, or 0 when the cell holds no array.
Ref wsid_read() {
  Ref cell = sysvar_cell(SYSVAR_WSID);
  Ref v = cell ? W(cell, 0) : 0;
  if (!is_array(v)) return 0;
  if (pocket_kind(v) == KIND_NESTED) {
    Ref item = W(pocket_data(v), 0);
    pocket_ref(item);
    return item;
  }
  std::u32string s = char_text(v, 130);
  size_t dot = extension_at(s);
  // A name containing ⌷ or lacking an extension is returned whole; the default "CLEAR WS" takes
  // this way.
  if (s.find(U'\u2337') != std::u32string::npos || dot == std::u32string::npos) {
    pocket_ref(v);
    return v;
  }
  // Folds A-Z only, so "work.TWS" matches ".tws"; other letters must match exactly.
  auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
  for (const std::u32string& ext : ws_extensions()) {
    // Both lengths include the dot. The empty extension is skipped, since it has nothing to cut
    // off.
    if (ext.empty() || ext.size() != s.size() - dot) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) same = lower(ext[i]) == lower(s[dot + i]);
    if (same) return char32_vector(s.substr(0, dot));
  }
  pocket_ref(v);
  return v;
}

// ---- ⎕PATH, ⎕TNAME, ⎕DCT --------------------------------------------------------

Ref path_value(Ref v) {
  // Stricter than char_text, which takes any empty simple array: an empty numeric vector is
  // refused here.
  if (!is_array(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_type(pocket_etype(v)))
    sysvar_fail(EN_DOMAIN, 160);
  if (pocket_rank(v) > 1) sysvar_fail(EN_RANK, 161);
  std::u32string s = char_text(v, 162);
  Ref p = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] > 0xFFFF) {
      // The new pocket is on no local root, so it must be released by hand before the error
      // leaves.
      pocket_release(p);
      sysvar_fail(EN_DOMAIN, 163);
    }
    at<uint16_t>(pocket_data(p))[i] = static_cast<uint16_t>(s[i]);
  }
  return p;
}

Ref tname_value(Ref v) {
  if (!is_array(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_type(pocket_etype(v)))
    sysvar_fail(EN_DOMAIN, 170);
  if (pocket_rank(v) > 1) sysvar_fail(EN_RANK, 171);
  // The assigned pocket itself is kept, not a copy, hence the extra reference.
  pocket_ref(v);
  return v;
}

// 2 to the power -32, the largest comparison tolerance.
constexpr double CT_LIMIT = 2.3283064365386963e-10;

// The result is a decimal scalar whichever numeric type was assigned.
Ref dct_value(Ref v) {
  if (!is_array(v)) sysvar_fail(EN_DOMAIN, 180);
  if (pocket_count(v) != 1) sysvar_fail(EN_LENGTH, 181);
  if (pocket_etype(v) == ET_DECF_DPD) {
    decconv::Dec128 x;
    std::memcpy(&x, at<char>(pocket_data(v)), sizeof x);
    // The sign test lets a negative zero through. The conversion to double serves only this
    // comparison; the decimal is stored with its exact bits.
    if ((decconv::dec_sign_bit(x) && !decconv::dec_is_zero(x)) || decconv::dec_to_double(x) > CT_LIMIT)
      sysvar_fail(EN_DOMAIN, 182);
    const uint32_t* w = at<uint32_t>(pocket_data(v));
    return scalar_dec128(w[0], w[1], w[2], w[3]);
  }
  double x = single_number(v, 183);
  if (x < 0 || x > CT_LIMIT) sysvar_fail(EN_DOMAIN, 184);
  decconv::Dec128 d = decconv::dec_from_double(x);
  uint32_t w[4];
  std::memcpy(w, &d, sizeof w);
  return scalar_dec128(w[0], w[1], w[2], w[3]);
}

// Squeeze every simple array inside a value (no recursion on the machine
// stack: nesting depth is the user's).
void squeeze_all(Ref v) {
  // Work still to be done: nested arrays put their items here, and items that are not arrays are
  // dropped.
  std::vector<Ref> todo{v};
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_array(p)) continue;
    if (pocket_kind(p) == KIND_SIMPLE) {
      pocket_squeeze(p);
      continue;
    }
    uint32_t n = pocket_count(p);
    for (uint32_t i = 0; i < n; ++i) todo.push_back(W(pocket_data(p), i));
  }
}

void clear_step() { sysvars_clear(); }

// Returns 1 with the value handed to the result slot, or 0 with the slot untouched when the
// variable has no value.
int engine_sysvar_value(uint32_t n) {
  Ref v = sysvar_get(n);
  if (!v) return 0;
  slot_set(sys_slot(SLOT_RESULT), v);
  return 1;
}

void engine_sysvar_assign(uint32_t n) { sysvar_assign(n, false); }

}  // namespace

// The hook, when set, decides about sharing by itself; otherwise one reference to the block counts
// as its rightful owner.
void sysvar_ns_unshare() {
  if (g_sysvar_owners.ns_unshare) {
    g_sysvar_owners.ns_unshare();
    return;
  }
  sysvar_block_unshare(1);
}

// Copy on write for the namespace block: owners is the number of references that may exist without
// a copy. With owners 1, a count of 1 leaves the block alone and a count of 2 installs a copy.
void sysvar_block_unshare(uint32_t owners) {
  Ref b = sysptr(SP_SYSVARS_C);
  if (!is_pocket_ref(b) || ref_count(b) <= owners) return;
  uint32_t n = pocket_count(b);
  Ref c = pocket_alloc(ET_NESTED, 1, n);
  // Read again because the allocation may have moved the block.
  b = sysptr(SP_SYSVARS_C);
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(b), i);
    // The copy is shallow: both blocks refer to the same values, so each value needs one more
    // reference.
    pocket_ref(item);
    W(pocket_data(c), i) = item;
  }
  sysptr(SP_SYSVARS_C) = c;
  pocket_release(b);
}

// ---- public ----------------------------------------------------------------

const char16_t* sysvar_name(uint32_t n) { return n < SYSVAR_COUNT ? kNames[n] : u""; }

// Numbers not listed fall to the namespace scope, ⎕DMX among them; sysvar_cell corrects that one.
int sysvar_scope(uint32_t n) {
  switch (n) {
    case SYSVAR_LX: case SYSVAR_TRAP: case SYSVAR_SM: case SYSVAR_WSID:
    case SYSVAR_TNAME: case SYSVAR_FR: case SYSVAR_DCT:
      return SCOPE_WORKSPACE;
    case SYSVAR_PW: case SYSVAR_SE: case SYSVAR_PATH:
      return SCOPE_SESSION;
    default:
      return SCOPE_NAMESPACE;
  }
}

// Returns the address of the cell, not its value: cell 4 lies 16 bytes into the block's data. The
// address must not be kept across an allocation or an unsharing. ⎕ and ⍞ signal SYNTAX ERROR;
// other numbers without a cell give 0.
Ref sysvar_cell(uint32_t n) {
  if (n == SYSVAR_QUAD || n == SYSVAR_QUOTE_QUAD) sysvar_fail(EN_SYNTAX, 10);
  if (n >= SYSVAR_COUNT || kCellIndex[n] < 0) return 0;
  // The cell of ⎕DMX is in the workspace block, whatever sysvar_scope answers.
  int scope = n == SYSVAR_DMX ? SCOPE_WORKSPACE : sysvar_scope(n);
  Ref b = block_of(scope);
  uint32_t i = static_cast<uint32_t>(kCellIndex[n]);
  if (!is_pocket_ref(b) || pocket_kind(b) != KIND_NESTED || i >= pocket_count(b)) return 0;
  return pocket_data(b) + 4 * i;
}

int32_t sysvar_default(uint32_t n) {
  config_read();
  return n < SYSVAR_COUNT && default_row(n) ? g_default[n] : 0;
}

// Cells already filled keep their values; the new configuration shows when a default is next asked
// for.
void sysvar_config_reset() { g_config_read = false; }

// ⎕RL, ⎕TRAP and ⎕SM are read from their cells only while no owner's hook is set. Returns 0 when
// there is no value.
Ref sysvar_get(uint32_t n) {
  switch (n) {
    case SYSVAR_RL:
      if (g_sysvar_owners.rl_get) return g_sysvar_owners.rl_get();
      break;
    case SYSVAR_TRAP:
      if (g_sysvar_owners.trap_get) return g_sysvar_owners.trap_get();
      break;
    case SYSVAR_SM:
      if (g_sysvar_owners.sm_get) return g_sysvar_owners.sm_get();
      break;
    case SYSVAR_WSID:
      return wsid_read();
    case SYSVAR_AVU: {
      Ref c = avu_codes();
      pocket_ref(c);
      return c;
    }
    case SYSVAR_DMX:
      return dmx_value();
    case SYSVAR_TNAME: {
      Ref cell = sysvar_cell(n);
      // An unset ⎕TNAME is filled with the empty text on first reading, so the reader gets a value
      // rather than 0.
      if (cell && !is_pocket_ref(W(cell, 0))) {
        W(cell, 0) = shared_empty_char();
        pocket_ref(W(cell, 0));
      }
      break;
    }
    default:
      break;
  }
  Ref cell = sysvar_cell(n);
  if (!cell || !is_pocket_ref(W(cell, 0))) return 0;
  Ref v = W(cell, 0);
  pocket_ref(v);
  return v;
}

// Cases that break leave a new reference in nv for the cell_store at the end. Cases that return
// have stored the value themselves, passed it to a hook or have nothing to store.
void sysvar_set(uint32_t n) {
  config_read();
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  bool given = is_pocket_ref(v);
  Ref nv = 0;  // the new cell value, a new reference
  switch (n) {
    case SYSVAR_CT:
      nv = scalar_float(given ? [&] {
        double x = single_number(v, 20);
        if (x < 0 || x > CT_LIMIT) sysvar_fail(EN_DOMAIN, 21);
        return x;
      }() : 1e-14);
      break;
    case SYSVAR_DIV:
    case SYSVAR_IO: {
      int b;
      if (!given) b = g_default[n];
      else if (v == shared_zero()) b = 0;
      else if (v == shared_one()) b = 1;
      else {
        int32_t x = single_int32(v, 30);
        if (x != 0 && x != 1) sysvar_fail(EN_DOMAIN, 31);
        b = x;
      }
      // The shared constants are used instead of new scalars, which lets later code recognise 0
      // and 1 by reference alone.
      nv = b ? shared_one() : shared_zero();
      pocket_ref(nv);
      break;
    }
    case SYSVAR_LX:
      nv = char32_vector(given ? char_text(v, 40) : std::u32string());
      break;
    case SYSVAR_PP:
    case SYSVAR_PW:
    case SYSVAR_RTL:
    case SYSVAR_ML:
      nv = scalar_int32(given ? bounded(v, n, 50) : g_default[n]);
      break;
    case SYSVAR_RL:
      // The ⎕RL, ⎕TRAP and ⎕SM hooks do their own storing and get 0 for "set the default".
      if (g_sysvar_owners.rl_set) {
        g_sysvar_owners.rl_set(given ? v : 0);
        return;
      }
      nv = scalar_int32(given ? bounded(v, n, 60) : g_default[n]);
      break;
    case SYSVAR_TRAP:
      if (g_sysvar_owners.trap_set) {
        g_sysvar_owners.trap_set(given ? v : 0);
        return;
      }
      nv = given ? v : shared_empty_char();
      pocket_ref(nv);
      break;
    case SYSVAR_SM:
      if (g_sysvar_owners.sm_set) {
        g_sysvar_owners.sm_set(given ? v : 0);
        return;
      }
      nv = given ? v : shared_empty_char();
      pocket_ref(nv);
      break;
    case SYSVAR_WSID:
      nv = given ? wsid_value(v) : char32_vector(u"CLEAR WS");
      // Stored here and not at the end, so that wsid_changed already finds the new name.
      cell_store(n, nv);
      // A new name drops the options a bound program was made with.
      if (Ref o = sysw(SW_BIND_OPTIONS); is_pocket_ref(o)) {
        sysw(SW_BIND_OPTIONS) = 0;
        pocket_release(o);
      }
      if (g_sysvar_owners.wsid_changed) g_sysvar_owners.wsid_changed();
      return;
    case SYSVAR_SE:
      if (given) sysvar_fail(EN_SYNTAX, 70);
      if (g_sysvar_owners.se_create) g_sysvar_owners.se_create();
      return;
    case SYSVAR_PATH:
      nv = given ? path_value(v) : shared_empty_char();
      if (!given) pocket_ref(nv);
      break;
    case SYSVAR_WX: {
      int32_t x;
      if (!given) x = g_default[n];
      else if (v == shared_zero()) x = 0;
      else if (v == shared_one()) x = 1;
      else {
        x = single_int32(v, 80);
        // The row's bounds 0 to 3 would admit 2, which is no legal ⎕WX, so the values are tested
        // one by one.
        if (x != 0 && x != 1 && x != 3) sysvar_fail(EN_DOMAIN, 81);
      }
      nv = scalar_int32(x);
      break;
    }
    case SYSVAR_USING:
      if (g_sysvar_owners.using_set) {
        // Unlike the hooks above, this one returns the value to keep, and cell_store takes over
        // that reference.
        nv = g_sysvar_owners.using_set(given ? v : 0);
        break;
      }
      nv = given ? v : shared_empty_char();
      pocket_ref(nv);
      break;
    case SYSVAR_AVU: {
      LocalRoots r(1);
      avu_set_value(r.slot(0));
      nv = r.take(0);
      break;
    }
    case SYSVAR_TNAME:
      nv = given ? tname_value(v) : shared_empty_char();
      if (!given) pocket_ref(nv);
      break;
    case SYSVAR_FR: {
      int32_t x = given ? single_int32(v, 100) : g_default[n];
      if (x != 645 && x != 1287) sysvar_fail(EN_DOMAIN, 101);
      nv = scalar_int32(x);
      // The cell is written before the tables are switched, and the hook is told the plain number,
      // 645 or 1287.
      cell_store(n, nv);
      if (g_sysvar_owners.set_fr_tables) g_sysvar_owners.set_fr_tables(x);
      return;
    }
    case SYSVAR_DCT:
      nv = given ? dct_value(v)
                 : scalar_dec128(DCT_DEFAULT[0], DCT_DEFAULT[1], DCT_DEFAULT[2], DCT_DEFAULT[3]);
      break;
    case SYSVAR_DMX:
      // A program cannot assign ⎕DMX; a request for its default does nothing, as sysvars_clear
      // resets it through dmx_reset.
      if (given) sysvar_fail(EN_NONCE, 110);
      return;
    default:
      return;  // ⎕ and ⍞, and numbers without a variable
  }
  cell_store(n, nv);
}

// ⎕ and ⍞ are output, not storage, so they must be dealt with before sysvar_set, which ignores
// them.
void sysvar_assign(uint32_t n, bool resuming) {
  if (resuming) return;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  squeeze_all(v);
  if (n == SYSVAR_QUAD) {
    if (!g_services.show_value) sysvar_fail(EN_NONCE, 140);
    LocalRoots keep(1);
    // Showing the value may replace the slot's content. The extra reference keeps the value alive,
    // and it is put back if the slot has changed.
    keep.hold(0, v);
    g_services.show_value();
    if (slot_pocket(sys_slot(SLOT_RIGHT)) != keep.get(0)) slot_set(sys_slot(SLOT_RIGHT), keep.take(0));
    return;
  }
  if (n == SYSVAR_QUOTE_QUAD) {
    if (!g_sysvar_owners.quote_quad_out) sysvar_fail(EN_NONCE, 141);
    g_sysvar_owners.quote_quad_out();
    return;
  }
  sysvar_set(n);
}

void set_wx_flag(bool on) {
  // The right slot's value waits on a local root (which the error path
  // releases, should sysvar_set fail) while the slot lends the new value.
  LocalRoots keep(1);
  Ref right = sys_slot(SLOT_RIGHT);
  keep.set(0, slot_pocket(right));
  // The reference now belongs to keep; clearing the slot stops slot_set from releasing it as an
  // old value.
  slot_pocket(right) = 0;
  Ref v = on ? shared_one() : shared_zero();
  pocket_ref(v);
  slot_set(right, v);
  sysvar_set(SYSVAR_WX);
  slot_set(right, keep.take(0));
}

// Builds a three-item vector, one item per block, giving the name of the variable that lives in
// each cell.
Ref sysvar_cell_listing() {
  static const char16_t* const kSpare[] = {u"⎕MAP", u"⎕TNAME", u"⎕DMX"};
  size_t spare = 0;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t scope = 0; scope < 3; ++scope) {
    Ref b = block_of(static_cast<int>(scope));
    uint32_t cells = is_pocket_ref(b) ? pocket_count(b) : 0;
    r.set(1, pocket_alloc(ET_NESTED, 1, cells));
    for (uint32_t i = 0; i < cells; ++i) {
      // Worked out afresh for each cell, since making the previous name may have moved the block.
      Ref cell = pocket_data(block_of(static_cast<int>(scope))) + 4 * i;
      const char16_t* name = nullptr;
      // A cell is named by finding the number whose sysvar_cell address equals it. ⎕ and ⍞ are
      // left out because sysvar_cell signals an error for them.
      for (uint32_t n = 0; n < SYSVAR_COUNT && !name; ++n)
        if (n != SYSVAR_QUAD && n != SYSVAR_QUOTE_QUAD && sysvar_cell(n) == cell) name = kNames[n];
      // Cells that no number claims use up the spare names in order, counted across the three
      // blocks.
      if (!name) name = spare < 3 ? kSpare[spare++] : u"Unknown";
      // Made before the target's address is computed; the allocation may move the vector it goes
      // into.
      Ref t = char32_vector(name);
      W(pocket_data(r.get(1)), i) = t;
    }
    W(pocket_data(r.get(0)), scope) = r.take(1);
  }
  return r.take(0);
}

int ibeam_wsid() {
  if (is_pocket_ref(slot_pocket(sys_slot(SLOT_LEFT)))) TV_SIGNAL(EN_SYNTAX, 24, "quadvar", 200);
  Ref v = wsid_read();
  LocalRoots r(1);
  // The root takes over the reference from wsid_read, so it is released on return and on error
  // alike.
  r.set(0, v);
  std::u32string s = is_array(v) ? char_text(v, 201) : std::u32string();
  slot_set(sys_slot(SLOT_RESULT), char32_vector(s));
  return 0;
}

int ibeam_wsext() {
  if (is_pocket_ref(slot_pocket(sys_slot(SLOT_LEFT)))) TV_SIGNAL(EN_SYNTAX, 24, "quadvar", 210);
  std::vector<std::u32string> exts = ws_extensions();
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(exts.size())));
  for (size_t i = 0; i < exts.size(); ++i) {
    Ref t = char32_vector(exts[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = t;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

// Replaces the three blocks with new ones, then sets the defaults. The blocks must come first, as
// cell_store needs a cell to write to.
void sysvars_clear() {
  config_read();
  static constexpr struct {
    uint32_t k, cells;
  } kBlocks[] = {{SP_SYSVARS_A, SESSION_BLOCK_CELLS},
                 {SP_SYSVARS_B, WORKSPACE_BLOCK_CELLS},
                 {SP_SYSVARS_C, NAMESPACE_BLOCK_CELLS}};
  for (const auto& b : kBlocks) {
    Ref p = pocket_alloc(ET_NESTED, 1, b.cells);
    Ref old = sysptr(b.k);
    sysptr(b.k) = p;
    pocket_release(old);
  }
  // Defaults with the right slot empty, its content kept aside.
  Ref right = sys_slot(SLOT_RIGHT);
  LocalRoots keep(1);
  keep.set(0, slot_pocket(right));
  slot_pocket(right) = 0;
  // Cleared along with the pocket, so that nothing of the old argument is left while sysvar_set
  // looks at the slot.
  slot_interior(right) = slot_accessor(right) = 0;
  static constexpr uint32_t kOrder[] = {SYSVAR_PW, SYSVAR_SE, SYSVAR_PATH, SYSVAR_LX, SYSVAR_SM,
                                        SYSVAR_TRAP, SYSVAR_WSID, SYSVAR_FR, SYSVAR_DCT, SYSVAR_TNAME,
                                        SYSVAR_CT, SYSVAR_DIV, SYSVAR_IO, SYSVAR_ML, SYSVAR_PP,
                                        SYSVAR_RL, SYSVAR_RTL, SYSVAR_WX, SYSVAR_USING, SYSVAR_AVU};
  // With the right slot empty, each call takes its default branch. ⎕DMX is not in the list;
  // dmx_reset below handles it.
  for (uint32_t n : kOrder) sysvar_set(n);
  dmx_reset();
  slot_set(right, keep.take(0));
}

// The guard keeps a second call from registering the clear step twice.
[[gnu::cold]] void sysvars_install() {
  static bool done = false;
  if (done) return;
  done = true;
  ws_clear_register(clear_step);
  g_sysvar_assign = engine_sysvar_assign;
  g_services.sysvar_value = engine_sysvar_value;
  g_services.build_dmx = dmx_build_service;
}

}  // namespace tv
