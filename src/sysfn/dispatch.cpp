// Slot assignment of the system-function handler tables by valence.
#include "sysfn/dispatch.h"

#include "base/error.h"
#include "sysfn/quadnames.h"

namespace tv {

int sysfn_needs_left() { TV_SIGNAL(EN_SYNTAX, MSG_NEEDS_LEFT, "sysfn", __LINE__); }
int sysfn_no_left() { TV_SIGNAL(EN_SYNTAX, MSG_NO_LEFT, "sysfn", __LINE__); }
int sysfn_syntax() { TV_SIGNAL(EN_SYNTAX, 0, "sysfn", __LINE__); }
int sysfn_nonce() { TV_SIGNAL(EN_NONCE, 0, "sysfn", __LINE__); }

SysfnHandler g_sysfn_monadic[SYSFN_SLOTS];
SysfnHandler g_sysfn_dyadic[SYSFN_SLOTS];

namespace {

// Both valences.
const char16_t* const kBoth[] = {
    u"ARBIN", u"ARBOUT", u"CY", u"PFKEY", u"FMT", u"LOCK", u"MONITOR", u"NL", u"SAVE", u"SH",
    u"SIGNAL", u"STOP", u"NS", u"TRACE", u"CS", u"SR", u"VFI", u"XT", u"FRESIZE", u"CMD", u"ED",
    u"WC", u"WG", u"WS", u"WN", u"NQ", u"SVC", u"SVO", u"NA", u"NXLATE", u"DR", u"EXPORT", u"AT",
    u"TKILL", u"MAP", u"TGET", u"TPUT", u"TREQ", u"FIX", u"CLASS", u"DF", u"UCS", u"FCHK", u"XML",
    u"PROFILE",
};
// Monadic only: the dyadic slot refuses a left argument.
const char16_t* const kMonadic[] = {
    u"CR", u"DL", u"EM", u"EX", u"KL", u"FX", u"NR", u"OR", u"LOAD", u"NC", u"REFS", u"SHADOW",
    u"STATE", u"VR", u"SIZE", u"FDROP", u"FHOLD", u"FLIB", u"FRDAC", u"FRDCI", u"FREAD", u"FSIZE",
    u"FUNTIE", u"DQ", u"SVQ", u"SVR", u"SVS", u"NREAD", u"NSIZE", u"NUNTIE", u"TCNUMS", u"TSYNC",
    u"NEW", u"INSTANCES", u"SRC", u"FHIST",
};
// Dyadic only: the monadic slot asks for a left argument.
const char16_t* const kDyadic[] = {
    u"FAPPEND", u"FCREATE", u"FERASE", u"FRENAME", u"FREPLACE", u"FSTAC", u"FSTIE", u"FTIE",
    u"NAPPEND", u"NCREATE", u"NERASE", u"NRENAME", u"NREPLACE", u"NRESIZE", u"NTIE", u"NLOCK",
    u"FPROPS", u"FCOPY",
};

// Names whose slots are stubs for good, both valences.
struct StubRow {
  const char16_t* name;
  SysfnHandler monadic;
  SysfnHandler dyadic;
};
const StubRow kStubs[] = {
    {u"CATCH", sysfn_needs_left, sysfn_nonce},
    {u"HOLD", sysfn_nonce, sysfn_nonce},
    {u"MM", sysfn_needs_left, sysfn_no_left},
    {u"WD", sysfn_syntax, sysfn_syntax},
};

// Which valences a slot's own handler may fill: bit 0 monadic, bit 1 dyadic.
uint8_t g_owned[SYSFN_SLOTS];

int slot_of(const char16_t* name) {
  QuadNameEntry rec{name, 0, 0};
  if (!quadname_lookup(rec) || rec.cls != QNC_FUNCTION) return -1;
  return static_cast<int>(sysfn_slot_of_code(quadname_code(rec)));
}

// Tables being filled with the stubs.
struct Tables {
  SysfnHandler* monadic;
  SysfnHandler* dyadic;
  uint8_t* owned;
};

template <size_t N>
void assign(const Tables& t, const char16_t* const (&names)[N], SysfnHandler monadic, SysfnHandler dyadic,
            uint8_t owned) {
  for (const char16_t* n : names) {
    int s = slot_of(n);
    t.monadic[s] = monadic;
    t.dyadic[s] = dyadic;
    t.owned[s] = owned;
  }
}

void fill_stubs(const Tables& t) {
  // Token 143 (code 96) has no name; slots not listed below stay nonce.
  for (uint32_t i = 0; i < SYSFN_SLOTS; ++i) {
    t.monadic[i] = t.dyadic[i] = sysfn_nonce;
    t.owned[i] = 0;
  }
  assign(t, kBoth, sysfn_nonce, sysfn_nonce, 3);
  assign(t, kMonadic, sysfn_nonce, sysfn_no_left, 1);
  assign(t, kDyadic, sysfn_needs_left, sysfn_nonce, 2);
  for (const StubRow& r : kStubs) {
    int s = slot_of(r.name);
    t.monadic[s] = r.monadic;
    t.dyadic[s] = r.dyadic;
  }
}

// The tables are filled once, by the installation or at the first handler
// installed, whichever comes first, so that no owner's handler is ever
// overwritten. The ⎕-name table they are keyed by is constant data.
bool g_tables_ready = false;

}  // namespace

[[gnu::cold]] void sysfn_tables_install() {
  if (g_tables_ready) return;
  g_tables_ready = true;
  fill_stubs({g_sysfn_monadic, g_sysfn_dyadic, g_owned});
}

void sysfn_stub_tables(SysfnHandler* monadic, SysfnHandler* dyadic) {
  uint8_t owned[SYSFN_SLOTS];
  fill_stubs({monadic, dyadic, owned});
}


bool sysfn_install(const char16_t* name, SysfnHandler monadic, SysfnHandler dyadic) {
  sysfn_tables_install();
  int s = slot_of(name);
  if (s < 0 || !g_owned[s]) return false;
  if ((monadic && !(g_owned[s] & 1)) || (dyadic && !(g_owned[s] & 2))) return false;
  if (monadic) g_sysfn_monadic[s] = monadic;
  if (dyadic) g_sysfn_dyadic[s] = dyadic;
  return true;
}

}  // namespace tv
