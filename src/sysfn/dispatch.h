// Handler tables of the system functions.
//
// The engine applies a system function through one of two 104-slot tables,
// monadic and dyadic, indexed by token code - 112; a name with code c owns
// slot 127 - c of each table (token code 239 - c). A handler takes no
// parameters: it reads the argument slots of the system block, leaves its
// result in the result slot and returns the engine's next action code.
//
// Every slot starts as a stub. A slot that the name's valence rules out holds
// the refusal stub for good (sysfn_needs_left, sysfn_no_left); the slots a
// name may use hold sysfn_nonce until the subsystem that owns the facility
// installs its handler with sysfn_install.
#pragma once
#include <cstdint>

namespace tv {

// A system-function handler; returns an engine action code.
using SysfnHandler = int (*)();

constexpr uint32_t SYSFN_TOKEN_FIRST = 112;
constexpr uint32_t SYSFN_TOKEN_LAST = 215;
constexpr uint32_t SYSFN_SLOTS = 104;

// Slot of a ⎕-name code, and the token code that no name produces.
constexpr uint32_t sysfn_slot_of_code(uint32_t code) { return 127 - code; }
constexpr uint32_t SYSFN_TOKEN_UNNAMED = 143;

extern SysfnHandler g_sysfn_monadic[SYSFN_SLOTS];
extern SysfnHandler g_sysfn_dyadic[SYSFN_SLOTS];
// Fill the tables with the stubs (once; sysfn_install does it first too).
void sysfn_tables_install();
// The tables as they start, every slot a stub, into two of SYSFN_SLOTS each
// (the live tables hold the handlers installed since).
void sysfn_stub_tables(SysfnHandler* monadic, SysfnHandler* dyadic);

// The stubs.
int sysfn_needs_left();  // SYNTAX ERROR, message 23
int sysfn_no_left();     // SYNTAX ERROR, message 24
int sysfn_syntax();      // SYNTAX ERROR without a message
int sysfn_nonce();       // NONCE ERROR

// Catalogue numbers of the valence messages.
constexpr int MSG_NEEDS_LEFT = 23;  // "The function requires a left argument"
constexpr int MSG_NO_LEFT = 24;     // "The function does not take a left argument"

// Handler of a system-function token code (112 to 215) for one valence.
inline SysfnHandler sysfn_handler(uint32_t token, bool dyadic) {
  uint32_t slot = token - SYSFN_TOKEN_FIRST;
  SysfnHandler h = dyadic ? g_sysfn_dyadic[slot] : g_sysfn_monadic[slot];
  if (h) return h;
  sysfn_tables_install();  // a test that installed nothing
  return dyadic ? g_sysfn_dyadic[slot] : g_sysfn_monadic[slot];
}

// Installs the handlers of the system function named `name` (upper case,
// without the ⎕). A null handler leaves that slot as it is; a handler for a
// valence the name does not take is refused. Returns false when the name is
// not a system function with handlers of its own or a handler was refused.
bool sysfn_install(const char16_t* name, SysfnHandler monadic, SysfnHandler dyadic);

}  // namespace tv
