// System variables: their storage, defaults, validation and reading.
//
// A system variable is not a symbol: it has a cell in one of three blocks,
// nested vectors held in system pointers 11, 12 and 13 (the readers quad_io,
// quad_ct, ... of ws/util.h read the same cells):
//   pointer 11, session block:   ⎕PW ⎕SE ⎕PATH
//   pointer 12, workspace block: ⎕LX, screen-manager state, ⎕SM, ⎕TRAP, ⎕WSID,
//                                ⎕FR, ⎕DCT, the thread name, the thread ⎕DMX
//   pointer 13, namespace block: ⎕CT ⎕DIV ⎕IO ⎕ML ⎕PP ⎕RL ⎕RTL ⎕WX ⎕USING ⎕AVU
// Pointer 13 is the block of the current namespace; namespaces share their
// parent's block until their first assignment (copy on write). Until the
// thread layer exists, the last two workspace cells stand for the current
// thread's name and ⎕DMX slots.
//
// A cell is replaced only after the new value has passed validation, so a
// refused assignment leaves the old value in place.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

enum SysvarNumber : uint32_t {
  SYSVAR_CT = 0, SYSVAR_DIV = 1, SYSVAR_IO = 2, SYSVAR_LX = 3, SYSVAR_PP = 4,
  SYSVAR_PW = 5, SYSVAR_RL = 6, SYSVAR_RTL = 7, SYSVAR_TRAP = 8, SYSVAR_SM = 9,
  SYSVAR_WSID = 10, SYSVAR_QUAD = 11, SYSVAR_QUOTE_QUAD = 12, SYSVAR_SE = 13,
  SYSVAR_ML = 15, SYSVAR_PATH = 16, SYSVAR_WX = 17, SYSVAR_USING = 18,
  SYSVAR_AVU = 19, SYSVAR_TNAME = 20, SYSVAR_FR = 21, SYSVAR_DCT = 22,
  SYSVAR_DMX = 23, SYSVAR_COUNT = 24,
};
enum SysvarScope : int { SCOPE_SESSION = 0, SCOPE_WORKSPACE = 1, SCOPE_NAMESPACE = 2 };

constexpr uint32_t SESSION_BLOCK_CELLS = 3;
constexpr uint32_t WORKSPACE_BLOCK_CELLS = 9;
constexpr uint32_t NAMESPACE_BLOCK_CELLS = 10;
// Workspace-block cells without a ⎕-name of their own.
constexpr uint32_t WSCELL_SM_STATE = 1, WSCELL_TNAME = 7, WSCELL_DMX = 8;

// "⎕IO" and so on (empty for numbers without a name).
const char16_t* sysvar_name(uint32_t n);
int sysvar_scope(uint32_t n);
// Copy on write: the current namespace gets a block of system-variable cells
// of its own before one of them changes.
void sysvar_ns_unshare();
// Gives the register its own copy of the system-variable block when more
// than `owners` references hold it.
void sysvar_block_unshare(uint32_t owners);
// The Ref of the word that is variable n's cell. SYNTAX ERROR for ⎕ and ⍞;
// 0 while the block does not exist.
Ref sysvar_cell(uint32_t n);
// The default of a variable with a configurable default (after the
// configuration has been read); 0 for the others.
int32_t sysvar_default(uint32_t n);
// Rereads the configured defaults at the next sysvar_set (start-up and tests).
void sysvar_config_reset();

// The current value as a new reference (0 when there is none).
Ref sysvar_get(uint32_t n);
// Assign the value in the right slot to variable n after validation; an
// empty right slot stores the default. The right slot is left as it was.
void sysvar_set(uint32_t n);
// The engine's assignment: squeezes the value, shows it for ⎕←, writes it
// for ⍞←, else sysvar_set. The value stays in the right slot.
void sysvar_assign(uint32_t n, bool resuming);
// ⎕WX 1 or 0, the result slot kept (class-script fixing).
void set_wx_flag(bool on);

// I-beam 2031 selector 4: for each block (session, workspace, namespace) a
// vector of the ⎕-names of its cells; cells without a name of their own are
// labelled "⎕MAP", "⎕TNAME", "⎕DMX", then "Unknown" (new reference).
Ref sysvar_cell_listing();
// I-beam 3600: ⎕WSID as 4-byte characters; I-beam 3601: the workspace
// extensions of WSEXT, each as 4-byte characters. Monadic handlers.
int ibeam_wsid();
int ibeam_wsext();

// Builds the three blocks of a clear workspace with every default.
void sysvars_clear();
// Registers the clear-workspace step and installs the engine's reader and
// assignment of system variables, ⎕DMX recording and the error hooks of
// this subsystem. Idempotent.
void sysvars_install();

// Owners of variables whose value lives elsewhere install these; without an
// owner the value is kept in the cell.
struct SysvarOwners {
  Ref (*rl_get)();                 // ⎕RL from the generator's state (new reference)
  void (*rl_set)(Ref value);       // validates and seeds; 0 value: default
  Ref (*trap_get)();               // ⎕TRAP (new reference)
  void (*trap_set)(Ref value);     // validates and normalises; 0: empty
  void (*sm_set)(Ref value);       // screen manager
  Ref (*using_set)(Ref value);     // .NET search path: checks, gives what to store (0: default)
  void (*se_create)();             // the session namespace
  void (*set_fr_tables)(int32_t fr);
  void (*wsid_changed)();          // remote development client
  void (*ns_unshare)();            // give the current namespace its own block
  void (*quote_quad_out)();        // ⍞← of the right slot
  Ref (*sm_get)();                 // ⎕SM (new reference)
};
extern SysvarOwners g_sysvar_owners;

}  // namespace tv
