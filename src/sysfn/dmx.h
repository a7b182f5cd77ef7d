// The diagnostic record behind ⎕DMX, and ⎕EM.
//
// Each APL thread keeps one DmxRecord, an internal record in its ⎕DMX slot
// (sysvar_cell(SYSVAR_DMX)). The error path fills it through dmx_record
// before the SI is cut back; ⎕DMX shows it as a namespace of read-only
// properties, each read through dmx_property. A record that a localisation
// or ⎕SIGNAL shares is replaced by a new one before the next error is
// recorded, so the sharer keeps what it saw.
//
// Record words (after size, count, type and slot count):
//   5 Message buffer: wchar16 vector, NUL-terminated, at least 128 units
//   6 source file: char8 vector of 64 bytes, NUL-terminated
//   7 EM text   8 DM value   9 Vendor text   10 the ⎕DMX namespace
//   11 the signalled properties: a nested vector of DMX_PROPERTY_COUNT
//      items, item i the value of property i (item 0 unused)
//   12 OS error source (0 none, 1 system error codes, 2 errno)
//   13 EN  14 ENX  15 OS error code  16 category  17 line  18 share count
//   19 message number
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sysfn/messages.h"
#include "ws/ws.h"

namespace tv {

constexpr uint32_t REC_DMX = 157;
enum DmxWord : uint32_t {
  DMX_MESSAGE = 5, DMX_FILE = 6, DMX_EM = 7, DMX_DM = 8, DMX_VENDOR = 9, DMX_NAMESPACE = 10,
  DMX_SPEC = 11, DMX_OS_SOURCE = 12, DMX_EN = 13, DMX_ENX = 14, DMX_OS_CODE = 15,
  DMX_CATEGORY = 16, DMX_LINE = 17, DMX_SHARES = 18, DMX_MSGNO = 19,
};
constexpr uint32_t DMX_SLOTS = 7, DMX_WORDS = 15;

enum DmxProperty : uint32_t {
  DMXP_MESSAGE = 1, DMXP_EN = 2, DMXP_ENX = 3, DMXP_INTERNAL_LOCATION = 4, DMXP_HELP_URL = 5,
  DMXP_OS_ERROR = 6, DMXP_DM = 7, DMXP_CATEGORY = 8, DMXP_VENDOR = 9, DMXP_EM = 10,
  DMX_PROPERTY_COUNT = 11,
};
// Property names by index ("" for 0), and the order in which the ⎕DMX
// namespace defines them.
extern const char16_t* const kDmxPropertyNames[DMX_PROPERTY_COUNT];
extern const uint32_t kDmxCreationOrder[DMX_PROPERTY_COUNT - 1];
// Index of a property name (0 when it is none of them).
uint32_t dmx_property_index(const std::u32string& name);

// A new empty record (new reference).
Ref dmx_new();
// The current thread's record (borrowed), made when missing.
Ref dmx_current();
// Gives the thread a new empty record (clear workspace).
void dmx_reset();

// Records an error. message: 0, a simple character array (becomes the EM
// text) or a signalled specification (see word 11). The arguments fill the
// catalogue text's placeholders.
void dmx_record(int en, int msgno, int os_source, int os_code, const char* file, int line,
                Ref message, const MsgArg* args = nullptr, size_t nargs = 0);
// The engine's entry (g_services.build_dmx): takes the value ⎕SIGNAL left in
// the pending-signal word; a non-zero oserr is an errno.
void dmx_build_service(int en, int msgno, int oserr, const char* file, int line);

// Format arguments for the next recorded error (copied; consumed by
// dmx_build_service). For errors whose catalogue text has placeholders.
void dmx_pending_args(const MsgArg* args, size_t nargs);

// The value of property index of the current record (new reference).
Ref dmx_property(uint32_t index);
Ref dmx_property_of(Ref record, uint32_t index);
// The property of the current record as a special pocket (subtype 22) whose
// value is computed when it is first looked at, and the owner's fetch.
Ref dmx_property_special(uint32_t index);
Ref dmx_special_fetch(Ref special, uint32_t code);
// HelpURL of the current record ("" when ENX is 0).
std::u16string dmx_help_url();
constexpr const char16_t* DMX_HELP_BASE = u"https://help.tarvok.com/";

// The value of ⎕DMX (new reference): the record's namespace, built by the
// namespace layer's builder on first use. NONCE ERROR while none is installed.
Ref dmx_value();
// The same of a given record (one a future captured, say).
Ref dmx_value_of(Ref record);
extern Ref (*g_dmx_namespace_build)(Ref record);
// ⎕DM of the last error (new reference), installed by the engine; the empty
// ⎕DM value while none is.
extern Ref (*g_dm_value)();
// Installed by the session: makes ⎕DM the lines of the error just signalled
// (from its recorded location), trapped or not; 0 empties ⎕DM.
extern void (*g_dm_note)(int en);
// Installed by the session: the ⎕DM value of an error at a location record.
extern Ref (*g_dm_lines)(int en, Ref location);
// The current record's DM becomes the lines of the error at the recorded
// location (made when read).
void dmx_store_dm();

// Localising ⎕DMX: share returns the thread's record (new reference, share
// count raised); unshare puts it back in the thread's slot (taking over the
// reference) and lowers the count.
Ref dmx_share();
void dmx_unshare(Ref record);

// I-beam 2031 selector 2: one item per message number from 0, each
// (category number, category name, position, text) (new reference).
Ref dmx_catalogue_list();

// The first line of the session's error report for event en: the EM text
// of the current record when it records en (a signalled message, or the EM
// of a signalled ⎕DMX property list), else the event's standard text.
std::u16string dmx_event_message(int en);
// The same for any event: above 1000 the interrupt's or event's name (a
// stop, 1001, has none: the function's name and line alone follow).
std::u32string event_text(int en);

// The echo of the message after the session's error report, steered by the
// configuration value DMXOUTPUTONERROR (read once, default 2): bit value 2
// writes ": " and the message after the error line, bit value 1 sends the
// same text to the status window; an OS error adds its text in quotes.
void dmx_output_on_error(void (*session_write)(const std::u16string&),
                         void (*status_write)(const std::u16string&));
// Rereads DMXOUTPUTONERROR at the next report (start-up and tests).
void dmx_output_config_reset();

// ⎕EM, monadic: event texts of the right argument.
int quadem();

}  // namespace tv
