// The diagnostic record, the ⎕DMX properties and ⎕EM.
#include "sysfn/dmx.h"
#include "ws/special.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf16.h"

namespace tv {

// The position in this table is the DmxProperty value. dmx_property_index returns it,
// dmx_property_of switches on it, and the items of a signalled specification are laid out by it,
// so the names, the enum and the specification must keep one order.
const char16_t* const kDmxPropertyNames[DMX_PROPERTY_COUNT] = {
    u"", u"Message", u"EN", u"ENX", u"InternalLocation", u"HelpURL",
    u"OSError", u"DM", u"Category", u"Vendor", u"EM",
};
const uint32_t kDmxCreationOrder[DMX_PROPERTY_COUNT - 1] = {1, 2, 10, 3, 4, 5, 6, 7, 8, 9};

// These hooks stay null until another layer installs them. Here a missing namespace builder is a
// NONCE ERROR, a missing g_dm_note is skipped, and without g_dm_lines a recorded location reads as
// the empty DM.
Ref (*g_dmx_namespace_build)(Ref record) = nullptr;
Ref (*g_dm_value)() = nullptr;
void (*g_dm_note)(int en) = nullptr;
Ref (*g_dm_lines)(int en, Ref location) = nullptr;

namespace {

constexpr uint32_t MESSAGE_UNITS = 128;
constexpr uint32_t FILE_BYTES = 64;

// The line argument is a fixed number chosen at each call, not __LINE__, so the reported location
// does not shift when the source is edited.
[[noreturn]] void fail(int en, int line, int msgno = 0) { TV_SIGNAL(en, msgno, "dmx", line); }

// Word 0 of the returned cell holds the record. Callers that allocate fetch the cell again
// afterwards instead of keeping this Ref.
Ref thread_slot() {
  Ref cell = sysvar_cell(SYSVAR_DMX);
  if (!cell) fail(EN_VALUE, 10, 26);
  return cell;
}

// Put a new reference into record word w, releasing what it held.
void set_word(Ref rec, uint32_t w, Ref v) {
  // The word gets its new value before the old one is released, so the record never points at a
  // released pocket. The reference in v passes to the record; 0 empties the word.
  Ref old = W(rec, w);
  W(rec, w) = v;
  pocket_release(old);
}

// The text ends at the first zero unit or at the end of the buffer, so the cleared tail is not
// part of it. A word that holds no array gives the empty text.
std::u16string message_of(Ref rec) {
  Ref m = W(rec, DMX_MESSAGE);
  std::u16string s;
  if (!is_array_value(m)) return s;
  uint32_t n = pocket_count(m);
  const uint16_t* d = at<uint16_t>(pocket_data(m));
  for (uint32_t i = 0; i < n && d[i]; ++i) s.push_back(d[i]);
  return s;
}

// The Message buffer takes the text, grown beyond its 128 units as needed;
// the unused tail is cleared.
void set_message(Ref rec, const std::u16string& text) {
  // The record is rooted across the allocation and read back through the root, so a pocket moved
  // meanwhile does not leave a stale Ref.
  LocalRoots r(1);
  r.hold(0, rec);
  // One unit is added for the terminating zero: a text of 5 units still gets a buffer of 128, one
  // of 200 gets 201.
  uint32_t units = static_cast<uint32_t>(text.size()) + 1;
  if (units < MESSAGE_UNITS) units = MESSAGE_UNITS;
  Ref m = pocket_alloc_fixed(ET_WCHAR16, 1, units);
  uint16_t* d = at<uint16_t>(pocket_data(m));
  std::memset(d, 0, 2ull * units);
  if (!text.empty()) std::memcpy(d, text.data(), 2 * text.size());
  set_word(r.get(0), DMX_MESSAGE, m);
}

Ref empty_dm() {
  Ref e = shared_empty_char();
  pocket_ref(e);
  return e;
}

// What a property shows when no error is recorded, or when a signalled specification leaves its
// item out: 0 for the two numbers, empty text for the rest. The caller gets a reference it must
// release, even to the shared empty vector.
Ref empty_of(uint32_t index) {
  switch (index) {
    case DMXP_EN:
    case DMXP_ENX:
      return scalar_int(0);
    case DMXP_INTERNAL_LOCATION:
    case DMXP_DM:
      return empty_dm();
    default: {
      Ref e = shared_empty_char();
      pocket_ref(e);
      return e;
    }
  }
}

// Nested vector of n items taken over from the references given.
Ref nested_of(std::initializer_list<Ref> items) {
  // The references are bare until they are rooted here, so a caller must not allocate between
  // giving up its own root and this call. Once the vector exists, each reference moves into it
  // with no further allocation.
  LocalRoots r(static_cast<uint32_t>(items.size()));
  uint32_t i = 0;
  for (Ref p : items) r.set(i++, p);
  Ref v = pocket_alloc(ET_NESTED, 1, i);
  for (uint32_t k = 0; k < i; ++k) W(pocket_data(v), k) = r.take(k);
  return v;
}

}  // namespace

// The comparison is exact, including case. The search starts at 1, so an empty name does not match
// entry 0 and simply gives 0.
uint32_t dmx_property_index(const std::u32string& name) {
  for (uint32_t i = 1; i < DMX_PROPERTY_COUNT; ++i) {
    const char16_t* p = kDmxPropertyNames[i];
    size_t n = 0;
    while (p[n]) ++n;
    if (n != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = name[k] == p[k];
    if (same) return i;
  }
  return 0;
}

// Both text buffers are created with the record, because dmx_record and the InternalLocation
// property use the file buffer without testing for it.
Ref dmx_new() {
  Ref rec = record_new(REC_DMX, DMX_WORDS, DMX_SLOTS);
  LocalRoots r(1);
  r.set(0, rec);
  set_message(rec, u"");
  Ref f = pocket_alloc_fixed(ET_CHAR8, 1, FILE_BYTES);
  std::memset(at<char>(pocket_data(f)), 0, FILE_BYTES);
  set_word(r.get(0), DMX_FILE, f);
  return r.take(0);
}

Ref dmx_current() {
  Ref cell = thread_slot();
  if (!is_pocket_ref(W(cell, 0))) {
    // The cell is looked up again after dmx_new, since the allocations in there may have moved it.
    Ref rec = dmx_new();
    cell = thread_slot();
    W(cell, 0) = rec;
  }
  return W(cell, 0);
}

void dmx_reset() {
  // The new record is made before the old one is let go, so an error while making it leaves the
  // thread with the record it had.
  Ref rec = dmx_new();
  Ref cell = thread_slot();
  Ref old = W(cell, 0);
  W(cell, 0) = rec;
  pocket_release(old);
}

// Works in an order that suits a full workspace: the plain numbers go in first, then the old texts
// are dropped, and only then are new pockets allocated. The message is held with a reference of
// this function's own, which take hands to the record when it is stored; the caller keeps its
// reference.
void dmx_record(int en, int msgno, int os_source, int os_code, const char* file, int line,
                Ref message, const MsgArg* args, size_t nargs) {
  LocalRoots r(2);
  r.hold(1, message);
  // A shared record stays with its sharer; this error gets a new one.
  Ref rec = dmx_current();
  if (W(rec, DMX_SHARES) != 0) {
    Ref fresh = dmx_new();
    Ref cell = thread_slot();
    Ref old = W(cell, 0);
    W(cell, 0) = fresh;
    pocket_release(old);
    rec = fresh;
  }
  r.hold(0, rec);
  // EN 90 without a message number is given message 88 here, before the lookups, so that ENX,
  // category and text all come from that entry.
  if (en == 90 && msgno == 0) msgno = 88;
  rec = r.get(0);
  W(rec, DMX_EN) = static_cast<uint32_t>(en);
  W(rec, DMX_MSGNO) = static_cast<uint32_t>(msgno);
  W(rec, DMX_ENX) = static_cast<uint32_t>(message_position(msgno));
  W(rec, DMX_CATEGORY) = static_cast<uint32_t>(message_category(msgno));
  // A source without a code means nothing to a reader, so source 2 with code 0 is stored as 0 and
  // 0.
  W(rec, DMX_OS_SOURCE) = static_cast<uint32_t>(os_code ? os_source : 0);
  W(rec, DMX_OS_CODE) = static_cast<uint32_t>(os_code);
  W(rec, DMX_LINE) = static_cast<uint32_t>(line);
  // The last error's message goes before anything is allocated: a workspace
  // too full for the rest leaves the record without one, not with the old.
  // (Only the record's own buffer, never one a loaded image shares.)
  if (Ref old = W(rec, DMX_MESSAGE); is_pocket_ref(old) && W(old, 1) == 1 && pocket_kind(old) == KIND_SIMPLE &&
                                     pocket_etype(old) == ET_WCHAR16)
    std::memset(pocket_data_as<uint16_t>(old), 0, 2ull * pocket_count(old));
  // The specification must go because dmx_property_of prefers it to every other word, and the
  // namespace because dmx_value_of would hand out the one built for the previous error.
  set_word(rec, DMX_EM, 0);
  set_word(rec, DMX_NAMESPACE, 0);
  set_word(rec, DMX_SPEC, 0);
  set_word(r.get(0), DMX_DM, 0);
  Ref vendor = text_vector_ascii("Tarvok");
  set_word(r.get(0), DMX_VENDOR, vendor);
  rec = r.get(0);
  char* f = at<char>(pocket_data(W(rec, DMX_FILE)));
  std::memset(f, 0, FILE_BYTES);
  // At most 63 bytes are copied into the cleared buffer, so the last byte stays zero: a path of 80
  // bytes keeps its first 63.
  if (file) std::strncpy(f, file, FILE_BYTES - 1);
  set_message(rec, u"");

  Ref m = r.get(1);
  // The message decides the form. None: the catalogue text of msgno, if there is one. Nested:
  // signalled properties. Simple characters: the text becomes EM and Message stays empty, even
  // when msgno is not 0.
  if (!is_pocket_ref(m)) {
    if (msgno != 0) {
      // A failure while formatting never hides the error being recorded.
      std::u16string text;
      try {
        text = message_format(message_text(msgno), args, nargs);
      } catch (const AplError&) {
        text = u"An error occurred retrieving the error message.";
      }
      set_message(r.get(0), text);
    }
  } else if (pocket_kind(m) == KIND_NESTED) {
    // Signalled properties: their Message entry is the message.
    Ref msg = W(pocket_data(m), DMXP_MESSAGE);
    // The text is copied into the Message buffer although the specification holds it too, because
    // dmx_output_on_error reads the buffer alone. An entry that is not simple character data
    // leaves the message empty.
    std::u32string text;
    if (is_simple_char(msg))
      for (uint32_t i = 0, n = pocket_count(msg); i < n; ++i) text.push_back(static_cast<char32_t>(char_at(msg, i)));
    set_message(r.get(0), utf16_of(text));
    set_word(r.get(0), DMX_SPEC, r.take(1));
  } else if (is_simple_char(m)) {
    set_word(r.get(0), DMX_EM, r.take(1));
  }
}

namespace {
std::vector<std::u16string> g_arg_texts;
// The text arguments here point into g_arg_texts and own nothing, so the two vectors must be
// filled, swapped and cleared together.
std::vector<MsgArg> g_args;
}  // namespace

void dmx_pending_args(const MsgArg* args, size_t nargs) {
  g_arg_texts.clear();
  g_args.clear();
  // The reserve is required: if the vector grew during the loop, its strings would move and the
  // c_str pointers already stored in g_args could dangle.
  g_arg_texts.reserve(nargs);
  for (size_t i = 0; i < nargs; ++i) {
    if (args[i].is_text) {
      g_arg_texts.emplace_back(args[i].text ? args[i].text : u"");
      g_args.emplace_back(g_arg_texts.back().c_str());
    } else {
      g_args.emplace_back(args[i].number);
    }
  }
}

void dmx_build_service(int en, int msgno, int oserr, const char* file, int line) {
  LocalRoots r(1);
  // The root takes over the reference of the pending word, which is then zeroed, so a signalled
  // value serves one error and is released at the end here.
  r.set(0, sysw(SW_PENDING_SIGNAL));
  sysw(SW_PENDING_SIGNAL) = 0;
  std::vector<std::u16string> texts;
  std::vector<MsgArg> args;
  // Swapping empties the globals before anything can fail, so these arguments cannot reach a later
  // error. It also leaves the strings where they are, which keeps the pointers in args valid.
  texts.swap(g_arg_texts);
  args.swap(g_args);
  dmx_record(en, msgno, oserr ? 2 : 0, oserr, file, line, r.get(0), args.data(), args.size());
  if (g_dm_note) g_dm_note(en);
  // This has to follow dmx_record, which clears the DM word.
  dmx_store_dm();
}

void dmx_store_dm() {
  Ref cell = sysvar_cell(SYSVAR_DMX);
  if (!cell || !is_pocket_ref(W(cell, 0))) return;  // no record to keep it
  // The error's location: its lines are made when DM is read.
  Ref loc = sysw(SW_ERROR_LOCATION);
  // The system word keeps its own reference to the location, so the record needs another.
  if (is_pocket_ref(loc)) pocket_ref(loc);
  set_word(W(cell, 0), DMX_DM, is_pocket_ref(loc) ? loc : 0);
}

namespace {
std::u16string help_url_of(Ref rec);
}  // namespace

std::u16string dmx_help_url() { return help_url_of(dmx_current()); }

namespace {

// Letters and digits of the category name are kept, spaces are dropped and other characters become
// a percent sign and two hex digits. A category "A b/c" with ENX 7 would end the address in
// "Ab%2fc/7".
std::u16string help_url_of(Ref rec) {
  uint32_t enx = W(rec, DMX_ENX);
  if (enx == 0) return u"";
  std::u16string url = DMX_HELP_BASE;
  url += u"dmx/14.1/";
  for (const char16_t* c = category_name(static_cast<int>(W(rec, DMX_CATEGORY))); *c; ++c) {
    char16_t ch = *c;
    bool alnum = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9');
    if (alnum) {
      url.push_back(ch);
    } else if (ch != u' ') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%02x", static_cast<unsigned>(ch & 0xFF));
      for (char* b = buf; *b; ++b) url.push_back(static_cast<char16_t>(*b));
    }
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "/%u", enx);
  for (char* b = buf; *b; ++b) url.push_back(static_cast<char16_t>(*b));
  if (url.size() > 2047) url.resize(2047);
  return url;
}

}  // namespace

Ref dmx_property(uint32_t index) { return dmx_property_of(dmx_current(), index); }

Ref dmx_property_of(Ref rec, uint32_t index) {
  if (index == 0 || index >= DMX_PROPERTY_COUNT) fail(EN_DOMAIN, 300);
  // A signalled specification is the whole answer: an item it lacks reads as empty and does not
  // fall back to the words of the record. Only without one do the recorded error's words count.
  Ref spec = W(rec, DMX_SPEC);
  if (is_pocket_ref(spec)) {
    Ref v = W(pocket_data(spec), index);
    if (is_pocket_ref(v)) {
      pocket_ref(v);
      return v;
    }
    return empty_of(index);
  }
  uint32_t en = W(rec, DMX_EN);
  if (en == 0) return empty_of(index);
  switch (index) {
    case DMXP_MESSAGE:
      return chars_pocket(utf32_of(message_of(rec)));
    case DMXP_EN:
      return scalar_int(static_cast<int32_t>(en));
    case DMXP_ENX:
      return scalar_int(static_cast<int32_t>(W(rec, DMX_ENX)));
    case DMXP_INTERNAL_LOCATION: {
      const char* f = at<char>(pocket_data(W(rec, DMX_FILE)));
      const char* base = f;
      for (const char* p = f; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
      // The name is copied out of the pocket before the next allocation, because base points into
      // workspace memory that may move. A path such as "src/x/dmx.cpp" gives "dmx.cpp".
      std::string name(base);
      int32_t line = static_cast<int32_t>(W(rec, DMX_LINE));
      Ref fv = pocket_alloc(ET_CHAR8, 1, static_cast<uint32_t>(name.size()));
      if (!name.empty()) std::memcpy(at<char>(pocket_data(fv)), name.data(), name.size());
      LocalRoots r(1);
      r.set(0, fv);
      Ref lv = scalar_int(line);
      return nested_of({r.take(0), lv});
    }
    case DMXP_HELP_URL:
      return text_vector(help_url_of(rec));
    case DMXP_OS_ERROR: {
      int32_t src = static_cast<int32_t>(W(rec, DMX_OS_SOURCE));
      int32_t code = static_cast<int32_t>(W(rec, DMX_OS_CODE));
      // System error codes of another platform have no text here.
      const char* text = code == 0 || src == 1 ? "" : std::strerror(code);
      // The two numbers are rooted while the text is made. The text is the last allocation before
      // nested_of, which roots it at once.
      LocalRoots r(2);
      r.set(0, scalar_int(src));
      r.set(1, scalar_int(code));
      Ref t = text_vector_ascii(text);
      return nested_of({r.take(0), r.take(1), t});
    }
    case DMXP_DM: {
      // This word holds either a finished array or a location record. Lines made from a location
      // are returned without being stored, so each read builds them again.
      Ref dm = W(rec, DMX_DM);
      if (is_pocket_ref(dm) && kind_is_array(tw_kind(type_word(dm)))) {
        pocket_ref(dm);
        return dm;
      }
      // An error's location record: the lines as ⎕DM shows them.
      if (is_pocket_ref(dm) && g_dm_lines) return g_dm_lines(static_cast<int>(W(rec, DMX_EN)), dm);
      return empty_dm();
    }
    case DMXP_CATEGORY:
      return text_vector(category_name(static_cast<int>(W(rec, DMX_CATEGORY))));
    case DMXP_VENDOR: {
      Ref v = W(rec, DMX_VENDOR);
      if (!is_pocket_ref(v)) return empty_of(index);
      pocket_ref(v);
      return v;
    }
    case DMXP_EM: {
      Ref em = W(rec, DMX_EM);
      if (is_pocket_ref(em)) {
        pocket_ref(em);
        return em;
      }
      return text_vector(apl_event_text(static_cast<int>(en), static_cast<int>(W(rec, DMX_OS_CODE))));
    }
    default:
      return empty_of(index);
  }
}

Ref dmx_value() {
  Ref rec;
  // An APL error raised while the record is fetched or made is reported as VALUE ERROR with
  // message 26, whatever it was.
  try {
    rec = dmx_current();
  } catch (const AplError&) {
    fail(EN_VALUE, 400, 26);
  }
  return dmx_value_of(rec);
}

Ref dmx_value_of(Ref rec) {
  if (!g_dmx_namespace_build) fail(EN_NONCE, 401);
  // The namespace is built once per recorded error and kept in the record. The record owns one
  // reference and the caller gets another; the record is rooted while the builder runs.
  Ref ns = W(rec, DMX_NAMESPACE);
  if (!is_pocket_ref(ns)) {
    LocalRoots r(1);
    r.hold(0, rec);
    ns = g_dmx_namespace_build(rec);
    set_word(r.get(0), DMX_NAMESPACE, ns);
  }
  pocket_ref(ns);
  return ns;
}

Ref dmx_share() {
  Ref rec = dmx_current();
  // The share count is separate from the reference count: it is what makes dmx_record leave this
  // record alone and start a new one.
  ++W(rec, DMX_SHARES);
  pocket_ref(rec);
  return rec;
}

void dmx_unshare(Ref record) {
  if (!is_pocket_ref(record)) return;
  if (W(record, DMX_SHARES)) --W(record, DMX_SHARES);
  Ref cell = thread_slot();
  // If no error came in between, old and record are the same pocket. The slot's reference and the
  // one from dmx_share make two; the release drops one and the slot keeps the other.
  Ref old = W(cell, 0);
  W(cell, 0) = record;
  pocket_release(old);
}

Ref dmx_catalogue_list() {
  LocalRoots r(2);
  // Message numbers run from 0 to MESSAGE_COUNT inclusive, hence the extra item.
  r.set(0, pocket_alloc(ET_NESTED, 1, MESSAGE_COUNT + 1));
  for (int i = 0; i <= MESSAGE_COUNT; ++i) {
    int cat = message_category(i);
    r.set(1, pocket_alloc(ET_NESTED, 1, 4));
    // Each value is made first and the row's address taken from the root afterwards, because
    // making it may move the row. The same pattern repeats for all four items.
    Ref a = scalar_int(cat);
    W(pocket_data(r.get(1)), 0) = a;
    Ref b = text_vector(category_name(cat));
    W(pocket_data(r.get(1)), 1) = b;
    Ref c = scalar_int(message_position(i));
    W(pocket_data(r.get(1)), 2) = c;
    Ref d = text_vector(message_text(i));
    W(pocket_data(r.get(1)), 3) = d;
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = r.take(1);
  }
  return r.take(0);
}

namespace {

// The current thread's record when it has one (0 when there is none, or no
// ⎕DMX cell yet): the error report reads it without making one.
Ref dmx_recorded() {
  Ref cell = sysvar_cell(SYSVAR_DMX);
  return cell && is_pocket_ref(W(cell, 0)) ? W(cell, 0) : 0;
}

}  // namespace

std::u16string dmx_event_message(int en) {
  Ref rec = dmx_recorded();
  // A record of another event says nothing about this one, so its texts are used only when its EN
  // matches.
  if (!rec || static_cast<int>(W(rec, DMX_EN)) != en) return apl_event_text(en);
  Ref em = W(rec, DMX_EM);
  // With a specification, only its own EM item counts. If that is missing or not simple text, the
  // standard event text is used, with the OS code filled in.
  if (Ref spec = W(rec, DMX_SPEC); is_pocket_ref(spec)) em = W(pocket_data(spec), DMXP_EM);
  if (!is_pocket_ref(em) || !is_simple_char(em)) return apl_event_text(en, static_cast<int>(W(rec, DMX_OS_CODE)));
  std::u32string s;
  for (uint32_t i = 0, n = pocket_count(em); i < n; ++i) s.push_back(static_cast<char32_t>(char_at(em, i)));
  return utf16_of(s);
}

std::u32string event_text(int en) {
  std::u32string s;
  if (en < 1000) {
    // The event message of ⎕DMX: a signalled message, or the text ⎕EM gives.
    return utf32_of(dmx_event_message(en));
  }
  const char* t;
  switch (en) {
    case 1001: t = ""; break;  // a stop: the function's name and line alone follow
    case 1004: t = "INPUT INTERRUPT"; break;
    case 1005: t = "EOF INTERRUPT"; break;
    case 1006: t = "TIMEOUT"; break;
    case 1008: t = "DEADLOCK"; break;
    default: t = event_name(en); break;
  }
  for (const char* p = t; *p; ++p) s += static_cast<char32_t>(*p);
  return s;
}

namespace {
// -1 means the configuration value has not been read yet; a value read lies between 0 and 3.
int g_output_mode = -1;
}  // namespace

void dmx_output_config_reset() { g_output_mode = -1; }

void dmx_output_on_error(void (*session_write)(const std::u16string&),
                         void (*status_write)(const std::u16string&)) {
  if (g_output_mode < 0) g_output_mode = static_cast<int>(config_int_bounded("DMXOUTPUTONERROR", 2, 0, 3));
  Ref rec = dmx_recorded();
  if (g_output_mode == 0 || !rec) return;
  std::u16string msg = message_of(rec);
  if (msg.empty()) return;
  std::u16string line = u": " + msg;
  int32_t code = static_cast<int32_t>(W(rec, DMX_OS_CODE));
  if (code != 0 && W(rec, DMX_OS_SOURCE) != 1) {
    line += u" (\"";
    // The cast to unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (const char* p = std::strerror(code); *p; ++p) line.push_back(static_cast<unsigned char>(*p));
    line += u"\")";
  }
  // The two bits are independent, so 3 writes to both places. A null writer is skipped.
  if ((g_output_mode & 2) && session_write) session_write(line);
  if ((g_output_mode & 1) && status_write) status_write(line);
}

// ⎕EM: the right argument as 16-bit integers.
int quadem() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) fail(EN_DOMAIN, 500);
  if (pocket_rank(v) > 1) fail(EN_RANK, 501);
  uint32_t n = pocket_count(v);
  std::u16string one;
  // All items are checked before the result is allocated, so a bad item leaves the result slot
  // untouched.
  std::vector<int> ens(n);
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    // Items must be whole numbers in the 16-bit range, and negative ones are then refused
    // separately: 3.5 and 40000 fail here, -5 fails on the next line.
    if (!number_at(v, i, x) || x != std::floor(x) || x < -32768 || x > 32767) fail(EN_DOMAIN, 502);
    if (x < 0) fail(EN_DOMAIN, 503);
    ens[i] = static_cast<int>(x);
  }
  // A scalar gives a plain text vector, while a one-item vector gives a nested vector of one text.
  if (pocket_rank(v) == 0) {
    slot_set(sys_slot(SLOT_RESULT), text_vector(apl_event_text(ens[0])));
    return 0;
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  if (n == 0) {
    // The prototype is the empty text.
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(r.get(0)), 0) = e;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref t = text_vector(apl_event_text(ens[i]));
    W(pocket_data(r.get(0)), i) = t;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

// A ⎕DMX property as a special pocket (subtype 22): word 4 the property,
// word 5 the record it describes. Its value is computed once, when first
// looked at, and kept.
Ref dmx_property_special(uint32_t index) {
  if (index == 0 || index >= DMX_PROPERTY_COUNT) fail(EN_DOMAIN, 300);
  Ref rec = dmx_current();
  // The special pocket owns a reference to the record, so the record outlives its replacement in
  // the thread's slot for as long as the special needs it.
  pocket_ref(rec);
  LocalRoots r(1);
  r.set(0, rec);
  Ref p = special_alloc(6, SPECIAL_DMX_PROPERTY);
  W(p, 4) = index;
  W(p, 5) = r.take(0);
  return p;
}

// The second parameter is not used: the property index and the record both come from the special's
// own words. The result is a new reference, as from dmx_property_of.
Ref dmx_special_fetch(Ref special, uint32_t) { return dmx_property_of(W(special, 5), W(special, 4)); }

}  // namespace tv
