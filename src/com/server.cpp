// OLEServer objects: member information, LastError, and the type library of
// a workspace's servers.
#include "com/server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <strings.h>

#include "com/axexport.h"
#include "com/convert.h"
#include "com/hresult.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "com/vtnames.h"
#include "base/error.h"
#include "com/registry.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "persist/copy.h"
#include "text/serial.h"
#include "persist/wsfile.h"
#include "platform/files.h"
#include "platform/svsock.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "base/output.h"
#include "base/utf.h"
#include "sysfn/dmx.h"

namespace tv::com {

namespace {

// The values matter in one place beyond the switches: server_event_process tells a delete from a
// get by ev >= EV_DELETE_PROPERTY_INFO, so each delete number must stay above each get number.
constexpr int EV_OLE_REGISTER = 530, EV_OLE_UNREGISTER = 531, EV_SET_FN = 545, EV_SET_VAR = 546, EV_SET_EVENT = 547;
constexpr int EV_GET_PROPERTY_INFO = 550, EV_GET_EVENT_INFO = 551, EV_GET_METHOD_INFO = 552,
              EV_DELETE_PROPERTY_INFO = 590, EV_DELETE_EVENT_INFO = 591, EV_DELETE_METHOD_INFO = 592;

// The member kind a Get…Info or Delete…Info method asks about.
int kind_of_info_method(int ev) {
  switch (ev) {
    case EV_GET_METHOD_INFO:
    case EV_DELETE_METHOD_INFO: return MK_FN;
    case EV_GET_EVENT_INFO:
    case EV_DELETE_EVENT_INFO: return MK_EVENT;
    default: return MK_VAR;
  }
}

bool is_server_type(int t) { return t == gui::T_OLESERVER || t == gui::T_ACTIVEXCONTROL; }

// Every code other than the two tested falls to MK_VAR, so a caller must deal with LastError
// before asking, as apply and read do.
int kind_of_code(int code) {
  return code == gui::props::kExportedFns ? MK_FN : code == gui::props::kExportedEvents ? MK_EVENT : MK_VAR;
}

// The recorded error of an object: the EXCEPINFO's fields.
struct LastError {
  // Zero stands for no recorded error: clear_last_error and exception_from_last_error both stop
  // there, and record_ole_error never stores it.
  uint32_t hresult = 0;
  std::u32string description, help_file, source;
  int32_t help_context = 0, scode = 0, wcode = 0;
};

// An object's member lists and LastError live in the workspace (system
// pointer 9: a nested vector with an int32 vector per object: handle, a
// 64-bit stamp, then the encoded state), so they are saved and loaded with
// it. The native copy is a cache, decoded again when the stamp differs.
constexpr uint32_t SP_COM_SERVERS = 9;
// lists is indexed by member kind (MK_FN, MK_VAR, MK_EVENT), and encode writes the three in index
// order, so renumbering the kinds would swap the lists of workspaces already saved.
struct ServerState {
  // Zero marks a state that has not been stored yet. state_store never hands out 0, and state_of
  // relies on that to tell fresh changes from a leftover of another workspace.
  uint64_t stamp = 0;
  std::array<MemberList, 3> lists;
  LastError error;
};
// A map keeps references to an entry valid while other objects' entries are added or erased.
// Callers hold a MemberList reference across lookups, so a container that moves its elements would
// not do here.
std::map<uint32_t, ServerState> g_cache;

// The workspace's item for the object, its index in *at; 0 when none.
Ref saved_item(uint32_t h, uint32_t* at = nullptr) {
  // A linear search through the objects' vectors. The result is a plain reference into the
  // workspace with no count added, so it must be looked up again after anything that allocates.
  // *at is written only when the item is found.
  Ref v = sysptr(SP_COM_SERVERS);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) return 0;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    // Anything but an int32 vector (a damaged workspace) is passed over.
    if (is_pocket_ref(it) && pocket_kind(it) == KIND_SIMPLE && pocket_etype(it) == ET_INT32 && pocket_count(it) >= 3 &&
        static_cast<uint32_t>(pocket_data_as<int32_t>(it)[0]) == h) {
      if (at) *at = i;
      return it;
    }
  }
  return 0;
}

// A cursor over the saved words that cannot run past the end. Once ok is false it stays false,
// though later calls go on reading while words are left, so a caller checks ok before it keeps
// what it read.
struct Reader {
  const int32_t* p;
  uint32_t n, k = 0;
  bool ok = true;
  int32_t word() {
    if (k >= n) {
      ok = false;
      return 0;
    }
    return p[k++];
  }
  std::u32string text() {
    int32_t len = word();
    std::u32string t;
    // k never exceeds n, so n - k cannot wrap. With 10 words and k at 8, a length of 3 is refused
    // because only 2 words are left; a negative length is refused before the cast to unsigned.
    if (len < 0 || static_cast<uint32_t>(len) > n - k) {
      ok = false;
      return t;
    }
    for (int32_t i = 0; i < len; ++i) t.push_back(static_cast<char32_t>(p[k++]));
    return t;
  }
};

// The length comes first, then one word for each character; Reader::text reads exactly this form
// back.
void put_text(std::vector<int32_t>& out, const std::u32string& t) {
  out.push_back(static_cast<int32_t>(t.size()));
  for (char32_t c : t) out.push_back(static_cast<int32_t>(c));
}

// The field order here is the saved format, and decode must read it in the same order. The stamp
// goes low half first: 0x0000000100000002 becomes the words 2, 1. An object with nothing set takes
// 19 words: 3 for the header, 3 for each of the three lists and 7 for the error.
std::vector<int32_t> encode(uint32_t h, const ServerState& st) {
  std::vector<int32_t> out{static_cast<int32_t>(h), static_cast<int32_t>(st.stamp), static_cast<int32_t>(st.stamp >> 32)};
  for (const MemberList& l : st.lists) {
    out.push_back(l.exists);
    out.push_back(l.def);
    out.push_back(static_cast<int32_t>(l.members.size()));
    for (const MemberInfo& m : l.members) {
      put_text(out, m.name);
      out.push_back(m.described);
      out.push_back(static_cast<int32_t>(m.entries.size()));
      for (const ParamEntry& e : m.entries) {
        put_text(out, e.name);
        out.push_back(static_cast<int32_t>(e.code));
        out.push_back(e.optional);
      }
      put_text(out, m.help);
      put_text(out, m.property);
      out.push_back(m.help_number);
      out.push_back(static_cast<int32_t>(m.invoke));
      out.push_back(m.hidden);
    }
  }
  const LastError& e = st.error;
  out.push_back(static_cast<int32_t>(e.hresult));
  put_text(out, e.description);
  put_text(out, e.help_file);
  put_text(out, e.source);
  out.push_back(e.help_context);
  out.push_back(e.scode);
  out.push_back(e.wcode);
  return out;
}

// A damaged item decodes as far as it reads; what follows is left empty.
ServerState decode(Ref item) {
  Reader r{pocket_data_as<int32_t>(item), pocket_count(item)};
  ServerState st;
  // The handle is skipped, not compared: state_give_copied decodes words that still carry the
  // handle of the object they were copied from.
  r.word();
  uint32_t lo = static_cast<uint32_t>(r.word()), hi = static_cast<uint32_t>(r.word());
  st.stamp = lo | static_cast<uint64_t>(hi) << 32;
  for (MemberList& l : st.lists) {
    l.exists = r.word();
    l.def = r.word();
    int32_t n = r.word();
    // Testing r.ok in the loop keeps a damaged count from running on: a count of two thousand
    // million stops at the first read past the end.
    for (int32_t i = 0; r.ok && i < n; ++i) {
      MemberInfo m;
      m.name = r.text();
      m.described = r.word();
      int32_t ne = r.word();
      for (int32_t k = 0; r.ok && k < ne; ++k) {
        ParamEntry e;
        e.name = r.text();
        e.code = static_cast<uint32_t>(r.word());
        e.optional = r.word();
        m.entries.push_back(std::move(e));
      }
      m.help = r.text();
      m.property = r.text();
      m.help_number = r.word();
      m.invoke = static_cast<uint32_t>(r.word());
      m.hidden = r.word();
      // A member cut short by the end of the data is dropped whole, so no half-read entry gets
      // into the list.
      if (r.ok) l.members.push_back(std::move(m));
    }
  }
  LastError& e = st.error;
  e.hresult = static_cast<uint32_t>(r.word());
  e.description = r.text();
  e.help_file = r.text();
  e.source = r.text();
  e.help_context = r.word();
  e.scode = r.word();
  e.wcode = r.word();
  return st;
}

// The object's state (decoded when the workspace's copy is another).
ServerState& state_of(uint32_t h) {
  // The saved item decides and the cache only follows it. The reference returned stays good until
  // this object's state is decoded again or dropped, so a caller may change it in place and then
  // call state_store, which is what makes the change last.
  Ref item = saved_item(h);
  auto it = g_cache.find(h);
  if (!item) {
    // With nothing saved, a cached entry that has a stamp belongs to a workspace no longer loaded
    // and goes. An entry with stamp 0 holds changes made since the object appeared and must stay,
    // or a second state_of before state_store would lose them.
    if (it != g_cache.end() && it->second.stamp) g_cache.erase(it);
    return g_cache[h];
  }
  const int32_t* d = pocket_data_as<int32_t>(item);
  // Each half goes through uint32_t first; a negative low word widened directly would fill the
  // high half with ones and the stamp would never match.
  uint64_t stamp = static_cast<uint32_t>(d[1]) | static_cast<uint64_t>(static_cast<uint32_t>(d[2])) << 32;
  if (it != g_cache.end() && it->second.stamp == stamp) return it->second;
  g_cache[h] = decode(item);
  return g_cache[h];
}

// Writes the cached state back to the workspace under a new stamp.
void state_store(uint32_t h) {
  // The caller has changed the cached entry through state_of; this encodes it and puts it in the
  // workspace, over the object's old item if there is one, else in a vector one item longer.
  ServerState& st = g_cache[h];
  // The first 8 bytes of a new GUID serve as the stamp, so a cache left over from another
  // workspace will not match by chance the way a plain counter could. Zero is drawn again because
  // it means not stored.
  do {
    Guid g = guid_new();
    std::memcpy(&st.stamp, &g, 8);
  } while (st.stamp == 0);
  std::vector<int32_t> words = encode(h, st);
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(words.size())));
  std::memcpy(pocket_data_as<int32_t>(r.get(0)), words.data(), 4 * words.size());
  uint32_t at = 0;
  if (saved_item(h, &at)) {
    Ref v = sysptr(SP_COM_SERVERS);
    Ref old = W(pocket_data(v), at);
    // The new item is in its place before the old one is released, so the vector never refers to a
    // freed block.
    W(pocket_data(v), at) = r.take(0);
    pocket_release(old);
    return;
  }
  Ref v = sysptr(SP_COM_SERVERS);
  uint32_t n = is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED ? pocket_count(v) : 0;
  r.set(1, pocket_alloc(ET_NESTED, 1, n + 1));
  // The allocation just before may have moved blocks, so the vector's address is taken afresh.
  v = sysptr(SP_COM_SERVERS);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    // Old and new vector share the items for a moment. Each item gets one more reference here, and
    // releasing the old vector at the end takes its own away.
    pocket_ref(it);
    W(pocket_data(r.get(1)), i) = it;
  }
  W(pocket_data(r.get(1)), n) = r.take(0);
  Ref old = sysptr(SP_COM_SERVERS);
  // The system pointer is switched first and the old vector released after it, so the pointer
  // never leads to freed memory.
  sysptr(SP_COM_SERVERS) = r.take(1);
  if (is_pocket_ref(old)) pocket_release(old);
}

// A copy from a workspace file brings a server object: its state is read
// from the staged image's list (each item checked whole) and stored for
// the object the copy made.
std::vector<int32_t> state_take_staged(const StagedImage& st, uint32_t handle) {
  // A reference from the file is followed only when its block starts inside the image, its shape
  // fits the words the block claims, and the block ends inside the image. The last sum is done in
  // 64 bits so that a huge block size cannot wrap round and pass.
  auto staged = [&st](Ref p) {
    return is_pocket_ref(p) && p >= st.at && p < st.at + 4 * st.words && kind_is_array(pocket_kind(p)) &&
           array_pocket_words(type_word(p), pocket_shape(p)) <= block_words(p) &&
           p + 4ull * block_words(p) <= st.at + 4ull * st.words;
  };
  // This reads the system pointer stored in the staged image, not the one of the running
  // workspace, which sysptr would give.
  Ref v = st.sys[SW_SYSPTR0 + SP_COM_SERVERS];
  if (!staged(v) || pocket_kind(v) != KIND_NESTED) return {};
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    // staged must come first: the kind, type and count of an item may be read only once its block
    // is known to lie in the image. Three words are the least that hold the handle and the stamp.
    if (!staged(it) || pocket_kind(it) != KIND_SIMPLE || pocket_etype(it) != ET_INT32 || pocket_count(it) < 3) continue;
    const int32_t* d = pocket_data_as<int32_t>(it);
    // The words are copied out, so the result does not depend on the image staying in memory until
    // state_give_copied is called.
    if (static_cast<uint32_t>(d[0]) == handle) return std::vector<int32_t>(d, d + pocket_count(it));
  }
  return {};
}

void state_give_copied(uint32_t h, const std::vector<int32_t>& words) {
  // Nothing is done for a copy that made no object, or when state_take_staged found no state and
  // gave an empty vector.
  if (!gui::entry_of(h) || words.empty()) return;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(words.size())));
  std::memcpy(pocket_data_as<int32_t>(r.get(0)), words.data(), 4 * words.size());
  // decode reads only from a pocket, so the words are put in a temporary one. state_store then
  // encodes the state again under the new object's handle and a stamp of its own.
  g_cache[h] = decode(r.get(0));
  state_store(h);
}

}  // namespace

void server_state_copy(uint32_t from, uint32_t to) {
  // A full copy, since the source object keeps its state. state_store gives the copy its own item
  // and stamp, so later changes to one object do not show in the other.
  ServerState st = state_of(from);
  g_cache[to] = std::move(st);
  state_store(to);
}

namespace {

// The object goes: its state with it.
void state_drop(uint32_t h) {
  // The cached entry goes even when the workspace holds no item, so changes never stored do not
  // pass to a later object with the same handle.
  g_cache.erase(h);
  uint32_t at = 0;
  if (!saved_item(h, &at)) return;
  Ref v = sysptr(SP_COM_SERVERS);
  uint32_t n = pocket_count(v);
  // The last item takes the vector with it: the system pointer goes back to 0 and no empty vector
  // is left behind.
  if (n == 1) {
    sysptr(SP_COM_SERVERS) = 0;
    pocket_release(v);
    return;
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n - 1));
  v = sysptr(SP_COM_SERVERS);
  // The items keep their order and close up over the gap: dropping item 1 of three copies items 0
  // and 2 to places 0 and 1.
  for (uint32_t i = 0, k = 0; i < n; ++i) {
    if (i == at) continue;
    Ref it = W(pocket_data(v), i);
    pocket_ref(it);
    W(pocket_data(r.get(0)), k++) = it;
  }
  sysptr(SP_COM_SERVERS) = r.take(0);
  // Releasing the old vector gives back its references. The items shared with the new vector live
  // on through the count added above; the dropped one loses this vector's hold.
  pocket_release(v);
}
// unregister_servers and process_servers start it afresh. server_typelib_bytes adds its lines to
// whatever is there.
std::vector<std::string> g_report;

// What check() found in the staged values, applied by created/changed.
struct Pending {
  int code;
  // True for a value of 0 or 1, which is then in on; false for a list of names, which is then in
  // names. Neither counts when the code is LastError, which uses error alone.
  bool simple;
  bool on;
  std::vector<std::u32string> names;
  LastError error;
};
// The only link between check and the created or changed call after it. It holds the changes of
// one object at a time: check clears it before filling it and apply clears it after use.
std::vector<Pending> g_pending;

// The second argument is a fixed number the caller gives to tell its checks apart, and it does not
// follow the source lines.
[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "com", line); }

// ---- values ------------------------------------------------------------------------

void check_names(Ref v, int depth) {
  // The limit keeps deep nesting from using up the native stack. The outer list is depth 0, so 33
  // levels pass and the next one is a DOMAIN ERROR.
  if (depth > 32) fail(EN_DOMAIN, 400);
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = gui::item(v, i);
    if (gui::is_chars(it)) continue;
    if (gui::is_nested(it)) {
      check_names(it, depth + 1);
      continue;
    }
    fail(EN_DOMAIN, 401);
  }
}

// The names of a list value. A nested item passes the check but is no name:
// it matches no member, so it exports nothing (its names are not taken apart).
void list_names(Ref v, std::vector<std::u32string>& out) {
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref it = gui::item(v, i);
    if (gui::is_chars(it)) out.push_back(pocket_chars(it));
  }
}

// LastError as APL sets it: 1 to 7 items (HRESULT, description, help file,
// help context, SCODE, error code, source).
LastError last_error_of(Ref v) {
  LastError e;
  if (!is_array_value(v)) fail(EN_DOMAIN, 410);
  std::vector<Ref> items;
  // A simple scalar or vector is taken as the HRESULT alone. A plain text such as 'E_FAIL' is
  // therefore one item, the name, and not a list of six characters.
  if (pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) <= 1) {
    items.push_back(v);
  } else {
    if (pocket_rank(v) > 1) fail(EN_RANK, 411);
    if (pocket_count(v) > 7) fail(EN_LENGTH, 412);
    for (uint32_t i = 0; i < pocket_count(v); ++i) items.push_back(gui::item(v, i));
  }
  for (Ref it : items)
    if (is_array_value(it) && pocket_rank(it) > 1) fail(EN_RANK, 413);
  if (!items.empty()) {
    Ref h = items[0];
    if (!is_array_value(h) || pocket_kind(h) != KIND_SIMPLE) fail(EN_DOMAIN, 414);
    // The HRESULT may be given by name or as a whole number; a name that hresult_of_name does not
    // know is a DOMAIN ERROR.
    if (is_char_etype(pocket_etype(h))) {
      uint32_t value;
      if (!hresult_of_name(pocket_chars(h), value)) fail(EN_DOMAIN, 415);
      e.hresult = value;
    } else {
      if (pocket_count(h) != 1) fail(EN_LENGTH, 416);
      double d = 0;
      if (!number_at(h, 0, d) || d != static_cast<double>(static_cast<int64_t>(d))) fail(EN_DOMAIN, 417);
      // The step through a 64-bit integer accepts both ways of writing a code: -2147467259 and
      // 2147500037 both give 0x80004005.
      e.hresult = static_cast<uint32_t>(static_cast<int64_t>(d));
    }
  }
  // text and number leave the field at its default when the value has fewer items, so a short
  // value clears the rest of the error.
  auto text = [&](size_t i, std::u32string& out) {
    if (i >= items.size()) return;
    if (!gui::is_chars(items[i])) fail(EN_DOMAIN, 418);
    out = pocket_chars(items[i]);
  };
  auto number = [&](size_t i, int32_t& out) {
    if (i >= items.size()) return;
    Ref it = items[i];
    double d = 0;
    if (!is_array_value(it) || pocket_kind(it) != KIND_SIMPLE) fail(EN_DOMAIN, 419);
    if (pocket_count(it) != 1) fail(EN_LENGTH, 420);
    if (!number_at(it, 0, d)) fail(EN_DOMAIN, 421);
    out = static_cast<int32_t>(d);
  };
  text(1, e.description);
  text(2, e.help_file);
  number(3, e.help_context);
  number(4, e.scode);
  number(5, e.wcode);
  text(6, e.source);
  // As in an EXCEPINFO, an error carries either an SCODE or an error code; one of the two must be
  // 0.
  if (e.scode && e.wcode) fail(EN_DOMAIN, 422);
  return e;
}

// The items stand in the order last_error_of reads them, which lets exception_from_last_error pass
// this vector straight to set_last_error_from_array. The two orders must change together.
Ref last_error_vector(const LastError& e) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 7));
  // Each value made below allocates while this vector is already rooted, so its slots hold 0 and
  // not stray references until they are filled.
  for (uint32_t i = 0; i < 7; ++i) W(pocket_data(r.get(0)), i) = 0;
  std::u16string name = hresult_name(e.hresult);
  Ref items[7] = {};
  for (uint32_t i = 0; i < 7; ++i) {
    Ref v;
    switch (i) {
      case 0: v = text_vector(name); break;
      case 1: v = chars_pocket(e.description); break;
      case 2: v = chars_pocket(e.help_file); break;
      case 3: v = scalar_int(e.help_context); break;
      case 4: v = scalar_int(e.scode); break;
      case 5: v = scalar_int(e.wcode); break;
      default: v = chars_pocket(e.source); break;
    }
    items[i] = v;
    // The vector's address is taken after the value is made, because making it may have moved the
    // vector.
    W(pocket_data(r.get(0)), i) = v;
  }
  (void)items;
  return r.take(0);
}

// ---- the owner -------------------------------------------------------------------

bool owns(int code) {
  // kRunMode is left out on purpose of this list's use: parse settles its value, but it is not
  // part of ServerState, so check and apply pass over it.
  return code == gui::props::kExportedFns || code == gui::props::kExportedVars || code == gui::props::kExportedEvents ||
         code == gui::props::kLastError || code == gui::props::kContainer;
}

// Checks one value and puts the form to be kept in out_slot. False means the code is not handled
// here; a bad value signals and does not return.
bool parse(int code, Ref value_slot, Ref out_slot) {
  if (code == gui::props::kRunMode) {
    // A mode's name in any case, kept as the mode is named.
    Ref v = slot_pocket(value_slot);
    int mode = v && gui::is_chars(v) && pocket_rank(v) <= 1 ? run_mode_value(pocket_chars(v)) : -1;
    if (mode < 0) fail(EN_DOMAIN, 436);
    slot_set(out_slot, chars_pocket(run_mode_name(mode)));
    return true;
  }
  if (!owns(code)) return false;
  Ref v = slot_pocket(value_slot);
  if (code == gui::props::kLastError) {
    // Called only for its checks. The value is kept as it was given, and check decodes it again
    // when the change goes through.
    last_error_of(v);
    // out_slot gets a reference of its own, as the caller still holds the value it passed in.
    pocket_ref(v);
    slot_set(out_slot, v);
    return true;
  }
  if (!is_array_value(v)) fail(EN_DOMAIN, 430);
  if (pocket_kind(v) == KIND_NESTED) {
    if (pocket_rank(v) > 1) fail(EN_RANK, 431);
    check_names(v, 0);
    pocket_ref(v);
    slot_set(out_slot, v);
    return true;
  }
  // A lone text is no list of names. An empty one passes this test and, for functions and
  // variables, ends in the LENGTH ERROR below, as it does not hold one number.
  if (is_char_etype(pocket_etype(v)) && pocket_count(v)) fail(EN_DOMAIN, 432);
  // Events have no export-all switch: a 0 or 1 is refused and only a list of names will do.
  if (code == gui::props::kExportedEvents) fail(EN_DOMAIN, 433);
  if (pocket_count(v) != 1) fail(EN_LENGTH, 434);
  double d = 0;
  if (!number_at(v, 0, d) || (d != 0 && d != 1)) fail(EN_DOMAIN, 435);
  Ref s = d ? shared_one() : shared_zero();
  pocket_ref(s);
  slot_set(out_slot, s);
  return true;
}

// Takes the values parse let through and turns them into g_pending without touching the object's
// state, so a failure here leaves the object as it was. Item i of the values belongs to codes[i].
void check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_pending.clear();
  Ref vals = slot_pocket(values_slot);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (!owns(codes[i])) continue;
    Ref v = gui::item(vals, static_cast<uint32_t>(i));
    Pending p;
    p.code = codes[i];
    if (codes[i] == gui::props::kLastError) {
      p.error = last_error_of(v);
    } else if (pocket_kind(v) == KIND_NESTED) {
      p.simple = false;
      list_names(v, p.names);
    } else {
      p.simple = true;
      double d = 0;
      number_at(v, 0, d);
      p.on = d != 0;
    }
    g_pending.push_back(std::move(p));
  }
}

// All changes go to the cached state first and are stored once at the end, so setting several
// properties together makes one new item and one stamp.
void apply(uint32_t h) {
  for (Pending& p : g_pending) {
    if (p.code == gui::props::kLastError) {
      state_of(h).error = p.error;
      continue;
    }
    int kind = kind_of_code(p.code);
    MemberList l;
    l.exists = true;
    if (p.simple) {
      // Bit 2 of def means that members not listed are exported, which is what is_exported tests.
      // With no names in the list, 2 exports everything and 0 nothing.
      l.def = p.on ? 2 : 0;
    } else {
      for (const std::u32string& n : p.names) {
        MemberInfo m;
        m.name = n;
        // A member starts as a plain method (1), a variable with no invoke kind. The list is built
        // anew here, so descriptions held by the old one are not carried over; member_list_names
        // is the way that keeps them.
        m.invoke = kind == MK_VAR ? 0 : 1;
        l.members.push_back(m);
      }
    }
    // exists is now true, so from here on the list decides what is exported and no longer the
    // default of the object's type.
    state_of(h).lists[static_cast<size_t>(kind)] = std::move(l);
  }
  bool any = !g_pending.empty();
  g_pending.clear();
  if (any) state_store(h);
}

// An OLEServer's class identifier is there once the object is: the one it
// was given, else the one it is known by from now on.
void hold_class_id(uint32_t h) {
  if (gui::type_of(h) != gui::T_OLESERVER) return;
  Ref v = gui::held_value(h, gui::props::kClassID319);
  Guid g;
  // A valid identifier already held is left alone. Anything else, including text that is no GUID,
  // is replaced by the one server_class_id derives.
  if (v && gui::is_chars(v) && guid_parse(pocket_chars(v), g)) return;
  const std::string text = guid_text(server_class_id(h));
  LocalRoots r(1);
  r.set(0, chars_pocket(std::u32string(text.begin(), text.end())));
  gui::hold_value(h, gui::props::kClassID319, r.slot(0));
}

void created(uint32_t h) {
  // State still stored under this handle goes before the new values are applied. The class
  // identifier comes last, once the object's own values are in place.
  state_drop(h);
  apply(h);
  hold_class_id(h);
}
void changed(uint32_t h) { apply(h); }

Ref read(uint32_t h, int code) {
  if (code == gui::props::kLastError) return read_last_error(h);
  if (code == gui::props::kContainer) return ax_container(h);
  // The last argument is the default for an object without a list: an OLEServer exports
  // everything, a control nothing.
  return exported_value(h, kind_of_code(code), gui::type_of(h) == gui::T_OLESERVER);
}

void closed(uint32_t h) {
  server_dispatch_closed(h);
  server_instances_closed(h);
  // The state goes last, so that it is still there while the dispatch and the instances are
  // closed.
  state_drop(h);
}

// ---- signatures ----------------------------------------------------------------------

std::u32string trimmed(std::u32string s) {
  // Only leading blanks go; trailing ones stay. A text of blanks alone becomes empty.
  size_t k = s.find_first_not_of(U' ');
  return k == std::u32string::npos ? U"" : s.substr(k);
}

// One item of a signature: the type, or (name, type); 0 or an event number.
int parse_item(Ref item, ParamEntry& out) {
  // Problems come back as an error number, which set_member_signature signals, so out may be half
  // filled when the result is not 0.
  if (!is_array_value(item) || pocket_rank(item) != 1) return EN_RANK;
  Ref name = 0, type = 0;
  if (gui::is_chars(item)) {
    type = item;
  } else if (pocket_kind(item) != KIND_NESTED) {
    return EN_DOMAIN;
  } else if (pocket_count(item) == 1) {
    type = gui::item(item, 0);
  } else if (pocket_count(item) == 2) {
    name = gui::item(item, 0);
    type = gui::item(item, 1);
  } else {
    return EN_LENGTH;
  }
  for (Ref t : {name, type}) {
    if (!t) continue;
    if (!is_array_value(t) || pocket_kind(t) != KIND_SIMPLE || !is_char_etype(pocket_etype(t))) {
      // An empty array of any type stands for an empty text, so an empty numeric vector may be
      // given where there is no name.
      if (!(is_array_value(t) && pocket_count(t) == 0)) return EN_DOMAIN;
    }
    if (pocket_rank(t) > 1) return EN_RANK;
  }
  std::u32string n = name ? trimmed(pocket_chars(name).substr(0, 255)) : U"";
  // Brackets mark an optional parameter: '[Count]' gives the name Count with optional set. Without
  // a closing bracket the rest of the text is the name. member_info_pairs puts the brackets back
  // when it shows the entry.
  if (!n.empty() && n[0] == U'[') {
    out.optional = true;
    n = n.substr(1);
    size_t close = n.find(U']');
    if (close != std::u32string::npos) n = n.substr(0, close);
  }
  out.name = n;
  int32_t vt = vt_parse(trimmed(pocket_chars(type).substr(0, 255)));
  if (vt < 0) return EN_DOMAIN;
  out.code = static_cast<uint32_t>(vt);
  return 0;
}

void set_member_signature(uint32_t h, int kind, const std::u32string& name, Ref desc, uint32_t invoke = 1,
                          const std::u32string& property = U"") {
  // An empty name is passed over without an error and nothing is stored.
  if (name.empty()) return;
  if (!is_array_value(desc)) fail(EN_DOMAIN, 440);
  if (pocket_rank(desc) > 1) fail(EN_DOMAIN, 441);
  // A simple scalar is no description (a simple vector stands for one item).
  if (pocket_kind(desc) == KIND_SIMPLE && pocket_rank(desc) == 0) fail(EN_DOMAIN, 443);
  std::vector<Ref> items;
  // A single text or simple vector is one item, the result's type, and describes a function
  // without parameters. Otherwise each item of the nested value is one entry.
  if (gui::is_chars(desc) || pocket_kind(desc) == KIND_SIMPLE) {
    items.push_back(desc);
  } else {
    for (uint32_t i = 0; i < pocket_count(desc); ++i) items.push_back(gui::item(desc, i));
  }
  std::vector<ParamEntry> entries;
  for (Ref it : items) {
    ParamEntry p;
    // An empty item is not parsed and gives a default entry, so it holds its place in the
    // parameter order.
    int en = pocket_count(it) == 0 && pocket_kind(it) == KIND_SIMPLE ? 0 : parse_item(it, p);
    if (en) fail(en, 442);
    entries.push_back(p);
  }
  // A described member has at least one entry, the result. member_info_pairs and function_desc
  // read entries[0] without testing for it.
  if (entries.empty()) entries.push_back({});
  // The list is touched only now, when the whole description has been parsed, so a bad item leaves
  // the member as it was.
  MemberList& l = state_of(h).lists[static_cast<size_t>(kind)];
  // A first description also creates the list. With def 0 the object then exports just its listed
  // members, even if its type exported everything until now.
  if (!l.exists) {
    l.exists = true;
    l.def = 0;
  }
  auto it = std::find_if(l.members.begin(), l.members.end(), [&](const MemberInfo& m) { return m.name == name; });
  if (it == l.members.end()) {
    // A new member goes to the front. Events are numbered by their place in the list, so a new one
    // moves the numbers of the others on by one.
    l.members.insert(l.members.begin(), MemberInfo{});
    it = l.members.begin();
    it->name = name;
  }
  it->described = true;
  // The first item does two jobs: its name is the member's help text, its type the result's. From
  // ('Adds' 'VT_I4')('a' 'VT_I4') come the help Adds and the entries Result and a.
  it->help = entries[0].name;
  entries[0].name = U"Result";
  entries[0].optional = false;
  it->entries = std::move(entries);
  // The low four bits for a variable are 14 = 2 + 4 + 8: it can be read, put and put by reference.
  // The caller's invoke is used only for functions and events.
  it->invoke = kind == MK_VAR ? 0x8000000Eu : invoke;
  it->property = invoke == 1 ? U"" : property;
  state_store(h);
}

Ref message_item(Ref rec_slot, uint32_t i) {
  // Gives 0 both when the record's message is not nested and when it is too short, so a caller can
  // treat a missing trailing argument as not given.
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && gui::is_nested(m) && pocket_count(m) > i ? gui::item(m, i) : 0;
}

// Returns 1 when the event was handled, with its result in work_slot, and -1 for an event that is
// not one of these.
int server_event_process(uint32_t h, int ev, bool, Ref rec_slot, Ref work_slot) {
  switch (ev) {
    case EV_SET_FN:
    case EV_SET_VAR:
    case EV_SET_EVENT: {
      Ref n = message_item(rec_slot, 2);
      Ref d = message_item(rec_slot, 3);
      if (!n || !gui::is_chars(n)) fail(EN_DOMAIN, 450);
      if (!d) fail(EN_DOMAIN, 451);
      // A function may serve a property: its invoke kind (2 get, 4 put, 8 put
      // by reference) and the property's name follow the description.
      uint32_t invoke = 1;
      std::u32string property;
      if (Ref k = ev == EV_SET_FN ? message_item(rec_slot, 4) : 0) {
        double kd = 0;
        // Exactly one kind may be given: 6, get and put together, is refused, so a property with
        // both needs a function for each.
        if (!is_array_value(k) || pocket_count(k) != 1 || !number_at(k, 0, kd) ||
            (kd != 1 && kd != 2 && kd != 4 && kd != 8))
          fail(EN_DOMAIN, 452);
        invoke = static_cast<uint32_t>(kd);
        Ref p = message_item(rec_slot, 5);
        // The property name is needed for a property function and must not be blank; for a plain
        // method an item given there is ignored.
        if (invoke != 1) {
          if (!p || !gui::is_chars(p) || trimmed(pocket_chars(p)).empty()) fail(EN_DOMAIN, 453);
          property = trimmed(pocket_chars(p)).substr(0, 255);
        }
      }
      set_member_signature(h, ev == EV_SET_FN ? MK_FN : ev == EV_SET_VAR ? MK_VAR : MK_EVENT, pocket_chars(n), d, invoke,
                           property);
      slot_set(work_slot, scalar_int(1));
      return 1;
    }
    case EV_GET_PROPERTY_INFO:
    case EV_GET_EVENT_INFO:
    case EV_GET_METHOD_INFO:
    case EV_DELETE_PROPERTY_INFO:
    case EV_DELETE_EVENT_INFO:
    case EV_DELETE_METHOD_INFO: {
      Ref n = message_item(rec_slot, 2);
      if (!n || !gui::is_chars(n)) fail(EN_DOMAIN, 450);
      const std::u32string name = trimmed(pocket_chars(n));
      const int kind = kind_of_info_method(ev);
      // This comparison stands for the three delete events, as they are numbered above the get
      // events.
      if (ev >= EV_DELETE_PROPERTY_INFO) {
        member_info_delete(h, kind, name);
        slot_set(work_slot, scalar_int(1));
      } else {
        slot_set(work_slot, member_info_pairs(h, kind, name));
      }
      return 1;
    }
    case EV_OLE_REGISTER:
      slot_set(work_slot, scalar_int(process_servers(true) ? 1 : 0));
      return 1;
    case EV_OLE_UNREGISTER:
      slot_set(work_slot, scalar_int(unregister_servers() ? 1 : 0));
      return 1;
    default: return -1;
  }
}

// The order must be that of the fields of gui::TypeOwner. One table serves both OLEServer and
// ActiveXControl; code that must tell them apart asks for the object's type.
gui::TypeOwner g_owner = {parse, check, owns, created, changed, read, closed, server_event_process};

}  // namespace

// Gives a reference into the cache, not a copy. It must not be kept across a change to the same
// object's lists or across its closing.
const MemberList& member_list(uint32_t h, int kind) {
  return state_of(h).lists[static_cast<size_t>(kind)];
}

bool member_info_of(uint32_t h, int kind, const std::u32string& name, MemberInfo* out) {
  // *out is written only when the name is found, hidden or not; otherwise the caller's value stays
  // as it was.
  for (const MemberInfo& m : member_list(h, kind).members)
    if (m.name == name) {
      *out = m;
      return true;
    }
  return false;
}

// Replaces the member of the same name in its place, or adds a new one at the end. Existing
// members thus keep their positions, and events their numbers.
void member_info_store(uint32_t h, int kind, const MemberInfo& m) {
  MemberList& l = state_of(h).lists[static_cast<size_t>(kind)];
  if (!l.exists) {
    l.exists = true;
    l.def = 0;
  }
  auto it = std::find_if(l.members.begin(), l.members.end(), [&](const MemberInfo& x) { return x.name == m.name; });
  if (it == l.members.end()) l.members.push_back(m);
  else *it = m;
  state_store(h);
}

void member_info_delete(uint32_t h, int kind, const std::u32string& name) {
  MemberList& l = state_of(h).lists[static_cast<size_t>(kind)];
  auto it = std::find_if(l.members.begin(), l.members.end(), [&](const MemberInfo& x) { return x.name == name; });
  // Nothing is stored for an unknown name, so the stamp, and with it dispatch_signature, does not
  // change without cause.
  if (it == l.members.end()) return;
  l.members.erase(it);
  state_store(h);
}

// Makes the list exactly the names given, in that order. A member already known keeps its
// description, one not named is lost with its information, and a named one is no longer hidden.
void member_list_names(uint32_t h, int kind, const std::vector<std::u32string>& names) {
  MemberList& l = state_of(h).lists[static_cast<size_t>(kind)];
  std::vector<MemberInfo> kept;
  for (const std::u32string& n : names) {
    auto it = std::find_if(l.members.begin(), l.members.end(), [&](const MemberInfo& x) { return x.name == n; });
    MemberInfo m;
    if (it != l.members.end()) {
      // Copied and not moved, since a name given twice is looked up in the old list again.
      m = *it;
    } else {
      m.name = n;
      m.invoke = kind == MK_VAR ? 0 : 1;
    }
    m.hidden = false;
    kept.push_back(std::move(m));
  }
  l.exists = true;
  // Nothing outside the list is exported, so an empty list of names turns all exports of this kind
  // off.
  l.def = 0;
  l.members = std::move(kept);
  state_store(h);
}

bool is_exported(uint32_t h, int kind, const std::u32string& name, bool server) {
  // Three rules in order: without a list the type's default holds; a listed member is exported
  // unless hidden; any other name depends on bit 2 of def. A name hidden in a list that exports
  // everything therefore stays hidden.
  const MemberList& l = member_list(h, kind);
  if (!l.exists) return server;
  for (const MemberInfo& m : l.members)
    if (m.name == name) return !m.hidden;
  return l.def & 2;
}

// Gives the property in the form parse accepts: a list of names, or 1 or 0. The caller owns the
// result, so the shared scalars get a reference before they are returned.
Ref exported_value(uint32_t h, int kind, bool server) {
  const MemberList& l = member_list(h, kind);
  if (!l.exists) {
    if (kind == MK_EVENT || !server) {
      // Without a list, events read as an empty vector, since 0 and 1 mean nothing for them.
      if (kind == MK_EVENT) {
        Ref e = shared_empty_num();
        pocket_ref(e);
        return e;
      }
    }
    Ref s = server ? shared_one() : shared_zero();
    pocket_ref(s);
    return s;
  }
  std::vector<std::u32string> names;
  for (const MemberInfo& m : l.members)
    if (!m.hidden) names.push_back(m.name);
  // With no visible name left the value is the switch in def, so hiding the last listed member
  // makes the property read 0 or 1 and not an empty list.
  if (names.empty()) {
    Ref s = l.def & 2 ? shared_one() : shared_zero();
    pocket_ref(s);
    return s;
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  for (size_t i = 0; i < names.size(); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    Ref c = chars_pocket(names[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = c;
  }
  return r.take(0);
}

// Turns a description back into pairs like those set_member_signature takes. The first row is the
// help text with the result's type, the others are the parameters. A member that is unknown or has
// no description gives the scalar 0.
Ref member_info_pairs(uint32_t h, int kind, const std::u32string& name) {
  const MemberList& l = member_list(h, kind);
  const MemberInfo* m = nullptr;
  for (const MemberInfo& x : l.members)
    if (x.name == name) m = &x;
  if (!m || !m->described) return scalar_int(0);
  std::vector<std::pair<std::u32string, std::u32string>> rows;
  auto type_name = [](uint32_t code) {
    std::string t = vt_describe(code);
    return std::u32string(t.begin(), t.end());
  };
  rows.emplace_back(m->help, type_name(m->entries[0].code));
  for (size_t i = 1; i < m->entries.size(); ++i) {
    const ParamEntry& p = m->entries[i];
    rows.emplace_back(p.optional ? U"[" + p.name + U"]" : p.name, type_name(p.code));
  }
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(rows.size())));
  for (size_t i = 0; i < rows.size(); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each pair is built in the second root and its slots zeroed before the texts are made,
    // because both texts allocate. take then moves the finished pair into the result without
    // leaving a reference behind.
    r.set(1, pocket_alloc(ET_NESTED, 1, 2));
    W(pocket_data(r.get(1)), 0) = 0;
    W(pocket_data(r.get(1)), 1) = 0;
    Ref a = chars_pocket(rows[i].first);
    W(pocket_data(r.get(1)), 0) = a;
    Ref b = chars_pocket(rows[i].second);
    W(pocket_data(r.get(1)), 1) = b;
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = r.take(1);
  }
  return r.take(0);
}

// A reference to the live list; the next run of process_servers or unregister_servers empties it.
const std::vector<std::string>& server_report() { return g_report; }

// ---- the type library of the servers --------------------------------------------------

std::string typelib_file_name(const std::string& wsid) {
  // The scan runs from the end and stops at the first separator, so only the last part of the path
  // loses its extension: /work/acct.dws gives /work/acct.tlb, while /work/v1.2/acct gives
  // /work/v1.2/acct.tlb.
  std::string s = wsid.substr(0, 259);
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '/' || s[i] == ':' || s[i] == '\\') break;
    if (s[i] == '.') return s.substr(0, i) + ".tlb";
  }
  return s + ".tlb";
}

namespace {

// A GUID that stays the same for the same text (the workspace's library and
// each class's identifiers stay the same from one generation to the next).
Guid name_guid(const std::string& text) {
  // Two 64-bit hashes run over the same bytes, the first being FNV-1a, and fill the 16 bytes.
  // Nothing random goes in. Changing a constant, or the text a caller builds, changes identifiers
  // that clients may already have registered.
  uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  uint8_t x[16];
  std::memcpy(x, &a, 8);
  std::memcpy(x + 8, &b, 8);
  x[6] = static_cast<uint8_t>((x[6] & 0x0F) | 0x40);
  x[8] = static_cast<uint8_t>((x[8] & 0x3F) | 0x80);
  Guid g;
  std::memcpy(&g, x, 16);
  return g;
}

// The file of the in-process server that serves this workspace's classes
// ("" when none): they are named after it rather than after ⎕WSID. For a
// bound program serving them from another process, the name they were
// bound under, and its command line (the program's file, quoted).
std::string g_inproc_file;
// When this is set the server runs in a process of its own, even though g_inproc_file is set too.
// register_classes therefore looks at both before it chooses the kind of server.
std::string g_local_server_command;

// A file name made full: a relative one is taken in the current folder now,
// so what registration writes (the type library's file, the command line
// that starts the server) names the same file wherever a client or a later
// session runs. A clear workspace's name names no file and stays.
std::string server_full_file_name(std::string s) {
  if (s.empty() || s[0] == '/' || strcasecmp(s.c_str(), "CLEAR WS") == 0) return s;
  std::u16string cwd(4096, u'\0');
  // If the current folder cannot be read the name stays relative.
  if (!platform::os_getcwd(cwd.data(), cwd.size())) return s;
  std::string dir = platform::utf16_to_utf8(cwd.c_str());
  while (s.size() > 2 && s.compare(0, 2, "./") == 0) s.erase(0, 2);
  // Without this, a current folder of / would give //acct and not /acct. In /work, both acct and
  // ./acct become /work/acct.
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + s;
}

std::string wsid() {
  if (!g_inproc_file.empty()) return server_full_file_name(g_inproc_file);
  Ref v = sysvar_get(SYSVAR_WSID);
  std::string s;
  if (v && is_array_value(v)) {
    // A nested value is taken by its first item. A value that is no text leaves the name empty.
    Ref t = pocket_kind(v) == KIND_NESTED && pocket_count(v) ? gui::item(v, 0) : v;
    if (gui::is_chars(t)) s = utf8_string(pocket_chars(t));
  }
  // sysvar_get hands over a reference of its own, given back once the text has been copied out.
  if (v) pocket_release(v);
  return server_full_file_name(s);
}

bool g_report_quiet = false;  // while a library is only made: kept, not shown
void report(const std::string& line) {
  g_report.push_back(line);
  // A quiet run holds back only the display; the line is in g_report either way.
  if (g_com_status && !g_report_quiet) g_com_status(line);
}

// Indexed by the refusal codes function_facts sets and describe passes, so the order is fixed.
// Place 0 is blank because 0 means exported.
const char* const kRefusals[] = {"",
                                 "dyadic functions cannot be exported",
                                 "external functions cannot be exported",
                                 "derived functions cannot be exported",
                                 "dfns cannot be exported",
                                 "external variables cannot be exported",
                                 "shared variables cannot be exported",
                                 "Object does not exist",
                                 "Unknown Error",
                                 "Name too long",
                                 "OLE call failed"};

void report_export(const std::u32string& name, const char* kind, int code) {
  if (code == 0)
    report("Exported " + std::string(kind) + " " + utf8_string(name));
  else
    report("Can't export " + std::string(kind) + " " + utf8_string(name) + " (" + (code < 11 ? kRefusals[code] : "") + ").");
}

struct FnFacts {
  // False with refusal 0 means that there is no function of this name, which is not the same as
  // one that may not be exported. Callers look at the field they need.
  bool found = false;
  int refusal = 0;
  bool right = false, result = false, opt_left = false;
};

FnFacts function_facts(Ref ns, const std::u32string& name) {
  FnFacts f;
  Ref sym = ns_symbol(ns, utf16_of(name), false);
  if (!sym || name_class(sym) != NC_FUNCTION) return f;
  f.found = true;
  uint32_t sub = symbol_subclass(sym);
  Ref fn = W(sym, 5);
  // The subclasses are matched to refusals here: 32 a dfn, 33 a derived function, 36 an external
  // one. What is left must be a defined function, and only then can its header flags be read.
  if (sub == 32) {
    f.refusal = 4;
  } else if (sub == 33) {
    f.refusal = 3;
  } else if (sub == 36 || !is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) {
    f.refusal = sub == 36 ? 2 : 8;
  } else {
    uint32_t h = deffn_flags(fn);
    // Only a function that cannot do without a left argument is refused. One with an optional left
    // argument can be called with the right one alone.
    if ((h & HDR_LEFT) && !(h & HDR_OPT_LEFT)) f.refusal = 1;
    f.right = h & HDR_RIGHT;
    f.result = h & HDR_RESULT;
    f.opt_left = h & HDR_OPT_LEFT;
  }
  // Tested last, so a name over 128 characters is reported as too long whatever other reason there
  // was.
  if (name.size() > 128) f.refusal = 9;
  return f;
}

std::vector<std::u32string> names_of(Ref ns, uint32_t name_class_code) {
  Ref saved = ns_current();
  // names_listed works on the current namespace, so the object's is made current for the call and
  // the earlier one restored straight after.
  ns_switch(ns);
  std::vector<std::u16string> n = names_listed({name_class_code}, u"");
  ns_switch(saved);
  std::vector<std::u32string> out;
  for (const std::u16string& s : n) out.emplace_back(s.begin(), s.end());
  // The order decides the identifiers given out by each_exported_function, and describe runs a
  // binary search on the result, so the sort must stay.
  std::sort(out.begin(), out.end());
  return out;
}

// The functions an object exports, in the order of their identifiers: plain
// functions (a refused one gets none), then property functions, those of one
// property sharing the first one's identifier. fn(id, shown name, name, its
// description or null, facts, invoke kind) for each, refused(name, facts) for
// a refusal; gives the next free identifier (the variables' first).
template <class Fn, class Refused>
int32_t each_exported_function(uint32_t h, Ref ns, bool server, const MemberList& fns, Fn fn, Refused refused) {
  int32_t count = 0;
  for (const std::u32string& name : names_of(ns, 3)) {
    // The information is only looked up here; a function exported by default has none and is
    // passed on with a null description.
    const MemberInfo* info = nullptr;
    for (const MemberInfo& m : fns.members)
      if (m.name == name) info = &m;
    if (!is_exported(h, MK_FN, name, server)) continue;
    // Functions that serve a property are left for the second pass, where they are grouped under
    // the property's name.
    if (info && info->described && (info->invoke & 0xF) != 1) continue;
    FnFacts f = function_facts(ns, name);
    if (f.refusal) {
      refused(name, f);
      continue;
    }
    fn(count++, name, name, info, f, 1u);
  }
  std::vector<bool> done(fns.members.size(), false);
  for (size_t i = 0; i < fns.members.size(); ++i) {
    const MemberInfo& m = fns.members[i];
    if (done[i] || !m.described || (m.invoke & 0xF) == 1 || m.property.empty()) continue;
    // The functions of one property share an identifier, yet each one advances count. With count
    // at 5, a get and a put both get 5 and the next property starts at 7.
    int32_t id = count;
    for (size_t j = i; j < fns.members.size(); ++j) {
      const MemberInfo& o = fns.members[j];
      if (done[j] || !o.described || (o.invoke & 0xF) == 1 || o.property != m.property) continue;
      done[j] = true;
      // A function listed for a property but absent from the namespace gets no identifier and does
      // not advance count.
      FnFacts f = function_facts(ns, o.name);
      if (!f.found) continue;
      fn(id, o.property, o.name, &o, f, o.invoke & 0xFu);
      ++count;
    }
  }
  return count;
}

// Builds the type from the inside out: first the base, then the array, then the pointer. VT_BYREF
// with VT_ARRAY and VT_I4 gives a pointer to a SAFEARRAY of VT_I4. Each step copies the type so
// far before it is replaced by its wrapper.
TypeDesc desc_of_code(uint32_t code) {
  TypeDesc t;
  uint32_t base = code & VT_TYPEMASK;
  if (base == VT_BYTE) base = VT_UI1;
  if (base == VT_ISTR) base = VT_BSTR;
  if (base >= 256) base = VT_VARIANT;  // pseudo-types travel as VARIANTs here
  t.vt = static_cast<uint16_t>(base);
  if (code & VT_ARRAY) {
    TypeDesc a;
    a.vt = VT_SAFEARRAY;
    a.inner = std::make_shared<TypeDesc>(t);
    t = a;
  }
  if (code & VT_BYREF) {
    TypeDesc p;
    p.vt = VT_PTR;
    p.inner = std::make_shared<TypeDesc>(t);
    t = p;
  }
  return t;
}

std::u16string param_name(const std::u32string& n) { return utf16_of(n.substr(0, 31)); }

// A described member takes its types, names and help from the description alone. Without one, the
// signature is made from the function's header: VARIANT parameters and a result only if the
// function gives one.
FuncInfo function_desc(const std::u32string& name, const MemberInfo* info, const FnFacts& f, int32_t id, int count,
                       bool event) {
  FuncInfo d;
  d.memid = id;
  d.name = utf16_of(name);
  d.funckind = FUNC_DISPATCH;
  d.callconv = CC_STDCALL;
  if (info && info->described) {
    d.invkind = static_cast<uint8_t>(info->invoke & 0xF ? info->invoke & 0xF : 1);
    // A library entry has one invoke kind, so several bits come down to one, with get before put
    // before put by reference: 14 becomes INVOKE_PROPERTYGET.
    if (d.invkind & 0xE) d.invkind = d.invkind & INVOKE_PROPERTYGET ? INVOKE_PROPERTYGET : d.invkind & INVOKE_PROPERTYPUT ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYPUTREF;
    d.result = desc_of_code(info->entries[0].code);
    int16_t opt = 0;
    // Entry 0 is the result, so the parameters start at 1.
    for (size_t i = 1; i < info->entries.size(); ++i) {
      ParamInfo p;
      p.name = param_name(info->entries[i].name);
      p.type = desc_of_code(info->entries[i].code);
      p.flags = d.invkind == INVOKE_PROPERTYPUT ? PARAMFLAG_FIN : 0;
      if (info->entries[i].optional) ++opt;
      d.params.push_back(p);
    }
    d.params_opt = opt;
    // A put's last parameter is the value put, which goes unnamed.
    if (d.invkind != INVOKE_FUNC && d.invkind != INVOKE_PROPERTYGET && !d.params.empty()) d.params.back().name.clear();
    d.doc = utf16_of(info->help.substr(0, 255));
    d.helpcontext = info->help_number;
    return d;
  }
  d.invkind = INVOKE_FUNC;
  bool takes = event ? false : f.right;
  if (takes) {
    // An APL function takes one right argument of any length, so it is shown with count parameters
    // of which all but the first are optional. For the 16 that describe asks for, params_opt is
    // 15.
    for (int i = 1; i <= count; ++i) {
      ParamInfo p;
      std::string n = "Param" + std::to_string(i);
      p.name.assign(n.begin(), n.end());
      p.type.vt = VT_VARIANT;
      d.params.push_back(p);
    }
    d.params_opt = static_cast<int16_t>(count - 1);
  }
  bool result = event ? true : f.result;
  d.result.vt = result ? (!event && f.opt_left && f.right ? VT_DISPATCH : VT_VARIANT) : VT_EMPTY;
  d.helpcontext = -1;
  return d;
}

// The Bitmap object an ActiveXControl names as its toolbox bitmap, or 0.
uint32_t toolbox_bitmap_object(uint32_t h) {
  Ref v = gui::held_value(h, gui::props::kToolboxBitmap);
  // The bitmap may be held as a name or as a reference; an empty value counts as none. The object
  // found must still exist and be a Bitmap.
  if (!v || !(gui::is_chars(v) || ns_of_ref(v)) || !pocket_count(v)) return 0;
  const uint32_t b = gui::gui_object_arg(v);
  return b && gui::entry_of(b) && gui::type_of(b) == gui::T_BITMAP ? b : 0;
}
// The controls that have a toolbox bitmap, in object order: their bitmaps
// are numbered from 1000; a control without one has 500.
std::vector<uint32_t> controls_with_bitmaps() {
  std::vector<uint32_t> out;
  for (uint32_t h = 2; h < gui::capacity(); ++h)
    if (gui::entry_of(h) && gui::type_of(h) == gui::T_ACTIVEXCONTROL && toolbox_bitmap_object(h)) out.push_back(h);
  return out;
}
int toolbox_bitmap_number(uint32_t h) {
  // The number is the control's place in the list, so it is not fixed: a control with a bitmap and
  // a lower handle moves the later ones up. server_toolbox_bitmaps walks the same list, which
  // makes its image i the one numbered 1000 + i.
  const std::vector<uint32_t> all = controls_with_bitmaps();
  auto it = std::find(all.begin(), all.end(), h);
  return it == all.end() ? 500 : 1000 + static_cast<int>(it - all.begin());
}

// What the registry learns of a class.
struct ClassKeys {
  // describe cuts it to 31 characters, and unregister_servers cuts the same way, so both arrive at
  // the same ProgID.
  std::string name;
  Guid clsid{}, dispatch{}, events{};
  bool control = false;  // an ActiveXControl
  bool nested = false;   // inside another server: no ProgID of its own
  int bitmap = 0;        // a control's toolbox bitmap number
};

// The ProgID of a class: an OLEServer's, or a control's (its name twice and
// its version).
std::string prog_id_of(const std::string& name, bool control) {
  // The class Loan gives tarvok.Loan as an OLEServer and Tarvok.Loan.LoanCtrl.1 as a control.
  // Registering and unregistering both build it here.
  return control ? "Tarvok." + name + "." + name + "Ctrl.1" : "tarvok." + name;
}

bool nested_server(uint32_t h) {
  uint32_t p = gui::parent_of(h);
  bool nested = false;
  // Ancestors at any distance count, not just the direct parent. The limit of 1024 steps ends the
  // walk even if the parent links were to form a ring.
  for (uint32_t k = 0; p && k < 1024; ++k, p = gui::parent_of(p)) nested |= is_server_type(gui::type_of(p));
  return nested;
}

// Collects one type library. library_begin sets its header and imports, each describe adds a class
// with its interfaces, and classes gathers what register_classes writes to the registry
// afterwards.
struct Builder {
  TypeLib lib;
  bool aliases = false;
  std::vector<ClassKeys> classes;

  // The index returned is how other types of the library refer to this one, so types may be added
  // but never removed or reordered.
  int32_t add(TypeInfo t) {
    lib.types.push_back(std::move(t));
    return static_cast<int32_t>(lib.types.size() - 1);
  }

  void add_standard_types() {
    // describe calls this for each class, but a library holds the aliases once.
    if (aliases) return;
    aliases = true;
    struct A {
      const char16_t* name;
      Guid g;
      uint16_t vt;
    };
    const A rows[] = {
        {u"OLE_COLOR", {0x66504301, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, VT_UI4},
        {u"OLE_HANDLE", {0x66504313, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, VT_INT},
        {u"OLE_XPOS_PIXELS", {0x66504302, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, VT_I4},
        {u"OLE_YPOS_PIXELS", {0x66504303, 0xBE0F, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}}, VT_I4},
    };
    for (const A& a : rows) {
      TypeInfo t;
      t.kind = TKIND_ALIAS;
      t.name = a.name;
      t.guid = a.g;
      t.alias.vt = a.vt;
      add(t);
    }
  }

  // Adds three types for an object: the dispatch interface, the event interface and the coclass
  // that joins them. False, for an object without a namespace or a name, makes library_describe
  // stop.
  bool describe(uint32_t h, const std::string& lib_key) {
    Ref ns = gui::ns_of_object(h);
    if (!ns) return false;
    bool server = gui::type_of(h) == gui::T_OLESERVER;
    std::u32string name;
    if (Ref cn = gui::held_value(h, gui::props::kClassName); cn && gui::is_chars(cn)) name = pocket_chars(cn);
    if (name.empty()) {
      std::u32string path = ns_path(ns);
      // Without a class name the last part of the namespace's path serves: #.Fin.Loan is called
      // Loan.
      size_t dot = path.rfind(U'.');
      name = dot == std::u32string::npos ? path : path.substr(dot + 1);
    }
    if (name.empty()) {
      report("Error Saving [Unnamed]");
      return false;
    }
    // The identifiers depend on the library file and the namespace path. events_iid,
    // server_class_id and unregister_servers build the same text on their own, so a change here
    // must be made there too.
    std::string key = lib_key + "|" + utf8_string(ns_path(ns));
    report("Saving type information for " + utf8_string(name));
    TypeInfo disp;
    disp.kind = TKIND_DISPATCH;
    disp.name = utf16_of(name) + u"Disp";
    disp.guid = name_guid(key + "|dispatch");
    disp.major = 1;
    disp.flags = TYPEFLAG_FDISPATCHABLE;
    disp.vft_size = 28;
    disp.size = 4;
    // The pair is an index among this library's types, here none, and one among its imports.
    // Import 0 is the IDispatch entry that library_begin puts first.
    disp.impls.push_back({{-1, 0}, 0});
    // Nested servers are described in the same library.
    for (uint32_t c : gui::children_of(h))
      if (gui::type_of(c) == gui::T_OLESERVER && !describe(c, lib_key)) return false;
    add_standard_types();
    // Taken after the nested servers are done, and read only from here on; nothing below stores to
    // this object's lists.
    const MemberList& fns = member_list(h, MK_FN);
    const MemberList& vars = member_list(h, MK_VAR);
    int32_t count = each_exported_function(
        h, ns, server, fns,
        [&](int32_t id, const std::u32string& shown, const std::u32string& fn, const MemberInfo* info, const FnFacts& f,
            uint32_t) {
          disp.funcs.push_back(function_desc(shown, info, f, id, 16, false));
          report_export(fn, "function", 0);
        },
        [&](const std::u32string& fn, const FnFacts& f) { report_export(fn, "function", f.refusal); });
    // Variables are numbered on from the functions. With 4 functions, numbered 0 to 3, the first
    // variable gets 4. dispatch_members counts the same way, and the two must agree or clients
    // would call the wrong member.
    int32_t var_index = 0;
    for (const std::u32string& v : names_of(ns, 2)) {
      bool property = false;
      // A variable whose name is a property with a get or put function is left out, as the
      // functions stand for it.
      for (const MemberInfo& m : fns.members) property |= (m.invoke & 6) && m.property == v;
      if (property || !is_exported(h, MK_VAR, v, server)) continue;
      VarInfo d;
      d.memid = count + var_index++;
      d.name = utf16_of(v);
      d.varkind = VAR_DISPATCH;
      d.type.vt = VT_VARIANT;
      // Its information (SetVarInfo, Object Properties): type and help.
      auto info = std::find_if(vars.members.begin(), vars.members.end(), [&](const MemberInfo& m) { return m.name == v; });
      if (info != vars.members.end()) {
        if (info->described && !info->entries.empty()) d.type = desc_of_code(info->entries[0].code);
        d.doc = utf16_of(info->help.substr(0, 255));
        d.helpcontext = info->help_number;
      }
      disp.vars.push_back(d);
      report_export(v, "variable", 0);
    }
    // Listed members that do not exist in the workspace are only reported; the library is still
    // made without them.
    auto missing = [&](const MemberList& l, const char* kind, uint32_t cls) {
      std::vector<std::u32string> present = names_of(ns, cls);
      for (const MemberInfo& m : l.members)
        if (!std::binary_search(present.begin(), present.end(), m.name)) report_export(m.name, kind, 7);
    };
    missing(fns, "function", 3);
    missing(vars, "variable", 2);
    TypeInfo events;
    events.kind = TKIND_DISPATCH;
    events.name = utf16_of(name) + u"Events";
    events.guid = name_guid(key + "|events");
    events.major = 1;
    events.flags = TYPEFLAG_FDISPATCHABLE;
    events.vft_size = 28;
    events.size = 4;
    events.impls.push_back({{-1, 0}, 0});
    const MemberList& evs = member_list(h, MK_EVENT);
    int32_t e = 0;
    for (const MemberInfo& m : evs.members) {
      FnFacts f;
      f.result = true;
      f.right = m.described && m.entries.size() > 1;
      // Event numbers start at 16777216 and follow the list, hidden events included, as
      // event_dispid counts them.
      events.funcs.push_back(function_desc(m.name.substr(0, 255), &m, f, 16777216 + e, 1, true));
      ++e;
      report_export(m.name, "event", 0);
    }
    // Both interfaces are added before the coclass, which needs their indexes.
    int32_t di = add(disp), ei = add(events);
    TypeInfo co;
    co.kind = TKIND_COCLASS;
    co.name = utf16_of(name);
    co.doc = u"CoClass for " + utf16_of(name);
    co.guid = server_class_id(h);
    co.major = 1;
    co.flags = TYPEFLAG_FCANCREATE | (server ? 0 : TYPEFLAG_FCONTROL);
    co.impls.push_back({{di, -1}, IMPLTYPEFLAG_FDEFAULT});
    // Marked as a source: the object calls this interface and the client implements it.
    co.impls.push_back({{ei, -1}, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
    add(co);
    classes.push_back({utf8_string(name.substr(0, 31)), co.guid, disp.guid, events.guid, !server, nested_server(h),
                       server ? 0 : toolbox_bitmap_number(h)});
    report("Done " + utf8_string(name));
    return true;
  }
};

}  // namespace

std::vector<DispatchMember> dispatch_members(uint32_t h) {
  std::vector<DispatchMember> out;
  Ref ns = gui::ns_of_object(h);
  if (!ns) return out;
  bool server = gui::type_of(h) == gui::T_OLESERVER;
  const MemberList& fns = member_list(h, MK_FN);
  // The same walk describe makes, so the identifiers are those of the type library. Refused
  // functions are passed over in silence.
  int32_t count = each_exported_function(
      h, ns, server, fns,
      [&](int32_t id, const std::u32string& shown, const std::u32string& fn, const MemberInfo*, const FnFacts& f,
          uint32_t kind) { out.push_back({id, shown, fn, false, f.right, kind}); },
      [](const std::u32string&, const FnFacts&) {});
  int32_t var_index = 0;
  for (const std::u32string& v : names_of(ns, 2)) {
    bool property = false;
    for (const MemberInfo& m : fns.members) property |= (m.invoke & 6) && m.property == v;
    if (property || !is_exported(h, MK_VAR, v, server)) continue;
    // A variable can be read and put, hence both kinds; the flag before tells the caller that it
    // is a variable and not a function.
    out.push_back({count + var_index++, v, v, true, false, 2 | 4});
  }
  return out;
}

// A cheap way to see whether dispatch_members would now give something else. Addresses are mixed
// in, so the value can also change when a block moves though no name did. It is 0 without a
// namespace.
uint64_t dispatch_signature(uint32_t h) {
  Ref ns = gui::ns_of_object(h);
  if (!ns) return 0;
  // FNV-1a over what dispatch_members reads: each variable's and function's
  // symbol and name, a function's value and its type word (kind and header),
  // and the object's member lists.
  uint64_t x = 0xcbf29ce484222325ull;
  auto mix = [&](uint64_t v) {
    x ^= v;
    x *= 0x100000001b3ull;
  };
  mix(ns);
  // Each state_store draws a new stamp, so this one number covers every change to the object's
  // lists.
  mix(state_of(h).stamp);
  Ref root = W(ns, NSW_SYMTAB);
  for (Ref sym = symtab_next_in(root, 0); sym; sym = symtab_next_in(root, sym)) {
    uint32_t c = symbol_class(sym);
    if (c != NC_VARIABLE && c != NC_FUNCTION) continue;
    mix(static_cast<uint64_t>(sym) << 4 | c);
    if (c == NC_FUNCTION) {
      Ref v = W(sym, 5);
      // The reference takes the high half and the type word the low one, so a function replaced by
      // another, or given a different header, changes the result.
      mix(static_cast<uint64_t>(v) << 32 | (is_pocket_ref(v) ? type_word(v) : 0));
    }
    Ref a = symbol_name_address(sym);
    // Names are stored in 8-bit or 16-bit units, told by this flag, and both end at a zero.
    if (type_word(sym) & SYM_UTF16) {
      for (const char16_t* t = at<char16_t>(a); *t; ++t) mix(*t);
    } else {
      for (const uint8_t* t = at<uint8_t>(a); *t; ++t) mix(*t);
    }
  }
  return x;
}

Guid events_iid(uint32_t h) {
  // The identifier first: reading ⎕WSID allocates, which may move the
  // namespace found after it.
  const std::string file = typelib_file_name(wsid());
  // An instance made for a client raises the events of its class.
  if (uint32_t k = instance_class(h); k && gui::entry_of(k)) h = k;
  Ref ns = gui::ns_of_object(h);
  // The same text describe hashes for the event interface, so a client that read the type library
  // finds the interface it was told of.
  return name_guid(file + "|" + utf8_string(ns ? ns_path(ns) : U"") + "|events");
}

int32_t event_dispid(uint32_t h, const std::u32string& name) {
  // Numbered as the library numbers them: every listed event counts; a
  // hidden one is not raised by name.
  const MemberList& evs = member_list(h, MK_EVENT);
  int32_t e = 0;
  for (const MemberInfo& m : evs.members) {
    // The first listed event gives 16777216 and the second 16777217. If the first is hidden the
    // second keeps its number. A hidden or unknown name gives -1.
    if (!m.hidden && m.name == name) return 16777216 + e;
    ++e;
  }
  return -1;
}

namespace {

// Only for the report lines; the registry calls take keys without it.
const std::string kClassesRoot = "HKEY_CLASSES_ROOT\\";

// A key made with its default value (a key that only holds others has
// none), reported.
bool reg_create_logged(const std::string& key, const std::string* value) {
  // A key without a value is made with an empty text; the report leaves the value out in that
  // case.
  if (!reg_set(key, value ? *value : "")) {
    report("Failed to create registry key " + kClassesRoot + key + " Error E_FAIL");
    return false;
  }
  report("Registry key created " + kClassesRoot + key + (value ? " [Value: " + *value + "]" : ""));
  return true;
}

// A key and every key under it, the deepest first, each deletion reported;
// a key that is not there counts as gone.
bool reg_delete_logged(const std::string& key, int depth = 0) {
  if (!reg_get(key) && reg_subkeys(key).empty()) {
    report("Could not open registry key " + kClassesRoot + key);
    return true;
  }
  bool ok = true;
  // The recursive call stands before && ok, so one failure does not keep the other subkeys from
  // being deleted. Below 64 levels the keys are no longer walked and reported one by one.
  if (depth < 64)
    for (const std::string& sub : reg_subkeys(key)) ok = reg_delete_logged(key + "\\" + sub, depth + 1) && ok;
  if (!reg_delete_tree(key)) {
    report("Failed to delete registry key " + kClassesRoot + key + " Error E_FAIL");
    return false;
  }
  report("Registry key deleted " + kClassesRoot + key);
  return ok;
}

bool same_text_any_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Does a class or an interface still name the type library?
bool typelib_still_used(const std::string& lib) {
  for (const char* top : {"CLSID", "interface"})
    for (const std::string& sub : reg_subkeys(top))
      if (auto t = reg_get(std::string(top) + "\\" + sub + "\\TypeLib"); t && same_text_any_case(*t, lib)) return true;
  return false;
}

// A server's class in the registry: its ProgID naming its CLSID (not for a
// nested server), and the CLSID's keys, the server the command line that
// starts this workspace in another interpreter (the client adds
// -Embedding): the bound program that serves it, else this interpreter
// with the workspace. A control has the keys containers look for.
bool register_classes(const std::vector<ClassKeys>& classes, const Guid& lib) {
  // In-process only when a library file is named and there is no command line; a bound program
  // sets both.
  const bool inproc = !g_inproc_file.empty() && g_local_server_command.empty();
  const std::string command = !g_local_server_command.empty()
                                  ? g_local_server_command
                                  : "\"" + svsock::exe_path() + "\" \"" + wsid() + "\"";
  const std::string server = inproc ? g_inproc_file : command;
  bool ok = true;
  for (const ClassKeys& k : classes) {
    const std::string prog = prog_id_of(k.name, k.control);
    const std::string desc = "Tarvok " + k.name + (k.control ? " Control" : " Object");
    const std::string c = "CLSID\\" + guid_text(k.clsid);
    report("Updating Registry for " + prog);
    bool done = true;
    // The write comes before && done, so after a failure the remaining keys are still tried and
    // reported.
    auto put = [&](const std::string& key, const std::string& value) { done = reg_create_logged(key, &value) && done; };
    auto make = [&](const std::string& key) { done = reg_create_logged(key, nullptr) && done; };
    // A nested server gets no ProgID key, since clients do not create it by name. Its CLSID keys
    // are written all the same.
    if (!k.nested) {
      // A key written before for the name goes first: nothing of an old class stays.
      if (auto old = reg_get(prog + "\\CLSID"); old && *old != guid_text(k.clsid)) reg_delete_logged("CLSID\\" + *old);
      put(prog, desc);
      put(prog + "\\CLSID", guid_text(k.clsid));
    }
    put(c, desc);
    put(c + "\\ProgID", prog);
    put(c + "\\TypeLib", guid_text(lib));
    put(c + "\\TarvokDispInterface", guid_text(k.dispatch));
    put(c + "\\TarvokEventInterface", guid_text(k.events));
    // One server for the class: the kind not written goes.
    if (reg_get(c + (inproc ? "\\LocalServer32" : "\\InProcServer32")))
      done = reg_delete_logged(c + (inproc ? "\\LocalServer32" : "\\InProcServer32")) && done;
    if (inproc) {
      put(c + "\\InProcServer32", g_inproc_file);
    } else {
      put(c + "\\LocalServer32", command);
      put(c + "\\InProcHandler32", "OLE32.DLL");
      put(c + "\\VersionIndependentProgID", prog);
    }
    if (k.control) {
      put(c + "\\Version", "1.0");
      put(c + "\\ToolboxBitmap32", server + "," + std::to_string(k.bitmap));
      // Safe for scripting and for initialising.
      make(c + "\\Implemented Categories");
      make(c + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
      make(c + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}");
      put(c + "\\MiscStatus", "0");
      put(c + "\\MiscStatus\\1", std::to_string(kAxMiscStatus));
      put(c + "\\Control", "");
    } else {
      make(c + "\\Programmable");
    }
    // One class failing does not stop the others; it only makes the result false.
    if (!done) {
      report("Error saving registry information for " + k.name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

Guid server_class_id(uint32_t h) {
  // An identifier the object holds wins over the derived one, so a class keeps it when the
  // workspace is renamed or the object moves. hold_class_id stores the derived one for OLEServers
  // for that reason.
  Ref v = gui::held_value(h, gui::props::kClassID319);
  Guid g;
  if (v && gui::is_chars(v) && guid_parse(pocket_chars(v), g)) return g;
  // The identifier first: reading ⎕WSID allocates, which may move the
  // namespace found after it.
  const std::string file = typelib_file_name(wsid());
  Ref ns = gui::ns_of_object(h);
  return name_guid(file + "|" + utf8_string(ns ? ns_path(ns) : U"") + "|class");
}

void set_inproc_server_file(const std::string& file) {
  // Changing this name changes what wsid gives, and with it the library's file and every derived
  // identifier. It must be set before servers are described or registered.
  g_inproc_file = file;
  g_local_server_command.clear();
}

std::string servers_known_name() { return wsid(); }

void set_local_server(const std::string& name, const std::string& file) {
  g_inproc_file = name;
  // The quotes keep a path with blanks one argument of the command line.
  g_local_server_command = file.empty() ? "" : "\"" + file + "\"";
}

bool unregister_servers() {
  g_report.clear();
  report("");
  report("Unregistering OLEServers...");
  // The identifiers first: reading ⎕WSID allocates.
  const std::string file = typelib_file_name(wsid());
  bool ok = true;
  for (uint32_t h = 2; h < gui::capacity(); ++h) {
    // Instances made for clients are skipped, since the keys belong to their class.
    if (!gui::entry_of(h) || !is_server_type(gui::type_of(h)) || instance_class(h)) continue;
    // Read before the namespace is looked up, because deriving the identifier may allocate.
    const Guid clsid = server_class_id(h);
    Ref ns = gui::ns_of_object(h);
    if (!ns) continue;
    std::u32string name;
    if (Ref cn = gui::held_value(h, gui::props::kClassName); cn && gui::is_chars(cn)) name = pocket_chars(cn);
    const std::u32string path = ns_path(ns);
    if (name.empty()) name = path.substr(path.rfind(U'.') == std::u32string::npos ? 0 : path.rfind(U'.') + 1);
    const std::string prog = prog_id_of(utf8_string(name.substr(0, 31)), gui::type_of(h) == gui::T_ACTIVEXCONTROL);
    // Must be the text describe hashes for the dispatch interface, otherwise another key would be
    // looked for.
    const Guid dispatch = name_guid(file + "|" + utf8_string(path) + "|dispatch");
    report("Unregistering " + prog);
    // The class the name leads to, then the object's own, then its interface.
    if (auto old = reg_get(prog + "\\CLSID")) {
      ok = reg_delete_logged(prog) && ok;
      // The name may lead to an older identifier than the object's present one. That class goes
      // too, else nothing would point to it any more; when both are the same the line below
      // deletes it once.
      if (*old != guid_text(clsid)) ok = reg_delete_logged("CLSID\\" + *old) && ok;
    }
    ok = reg_delete_logged("CLSID\\" + guid_text(clsid)) && ok;
    ok = reg_delete_logged("interface\\" + guid_text(dispatch)) && ok;
  }
  // A library another class or interface still names stays.
  const std::string lib = guid_text(name_guid(file + "|library"));
  // Asked only after this workspace's classes and interfaces are deleted, as their own TypeLib
  // keys would otherwise count as users.
  if (typelib_still_used(lib)) {
    report("Type library " + lib + " is still in use: kept");
  } else {
    ok = reg_delete_logged("TypeLib\\" + lib) && ok;
  }
  // A file that cannot be removed is reported but does not make the result false.
  if (std::remove(file.c_str()) == 0) {
    report("Deleted File " + file);
  } else {
    report("Could not delete file " + file + ". Error " + std::to_string(errno));
  }
  report("Finished unregistered OLEServers");
  report("");
  return ok;
}

// The library of the workspace's servers (file: the .tlb it is saved as).
static void library_begin(Builder& b, const std::string& file) {
  size_t slash = file.find_last_of("/\\:");
  std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  // typelib_file_name ends each name in .tlb, so four characters can be cut without a test.
  // /work/acct.tlb gives the library name TarvokacctLib.
  base = base.substr(0, base.size() - 4);
  const std::u16string base16 = utf16_of(utf8_decode(base.c_str()));
  b.lib.name = u"Tarvok" + base16 + u"Lib";
  b.lib.doc = u"Tarvok " + base16 + u" Objects";
  b.lib.guid = name_guid(file + "|library");
  b.lib.major = 1;
  b.lib.minor = 0;
  ImportRef dispatch;
  // The standard OLE Automation library and, below it, IDispatch. It must be the first import, as
  // describe refers to it by index 0.
  dispatch.lib = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  dispatch.major = 2;
  dispatch.file = "stdole2.tlb";
  dispatch.type = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  dispatch.kind = TKIND_INTERFACE;
  b.lib.imports.push_back(dispatch);
}
static bool library_describe(Builder& b, const std::string& file) {
  bool ok = true;
  // Stops at the first object that cannot be described, so no library is written with a class
  // missing.
  for (uint32_t h = 2; h < gui::capacity() && ok; ++h) {
    if (!gui::entry_of(h) || !is_server_type(gui::type_of(h))) continue;
    // Its outer server describes it; taken here as well it would be in the library twice.
    if (nested_server(h)) continue;
    ok = b.describe(h, file);
  }
  return ok;
}

// The images come in the order toolbox_bitmap_number counts, the first being number 1000. On false
// the vector holds what was read so far, with a last item that is not to be used.
bool server_toolbox_bitmaps(std::vector<std::vector<uint8_t>>* bitmaps) {
  bitmaps->clear();
  for (uint32_t h : controls_with_bitmaps()) {
    bitmaps->emplace_back();
    if (!gui::bitmap_bmp_bytes(toolbox_bitmap_object(h), &bitmaps->back())) return false;
  }
  return true;
}

bool server_typelib_bytes(std::vector<uint8_t>* bytes) {
  const std::string file = typelib_file_name(wsid());
  Builder b;
  library_begin(b, file);
  // Nothing is written or registered here, so the progress lines are kept but not shown. The flag
  // is shared, so the catch resets it before passing the error on; otherwise later runs would stay
  // silent.
  g_report_quiet = true;
  bool ok = false;
  try {
    ok = library_describe(b, file);
  } catch (...) {
    g_report_quiet = false;
    throw;
  }
  g_report_quiet = false;
  // *bytes is changed only on success.
  if (ok) *bytes = tlb_write(b.lib);
  return ok;
}

bool process_servers(bool register_it) {
  g_report.clear();
  report("");
  report("Processing OLEServers...");
  std::string file = typelib_file_name(wsid());
  Builder b;
  library_begin(b, file);
  report("Saving type information in " + file);
  bool ok = library_describe(b, file);
  if (ok) {
    // The library is built in memory before the file is opened, so an error while building it
    // leaves the old file as it was.
    std::vector<uint8_t> bytes = tlb_write(b.lib);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, so data that fails to reach the file while being flushed counts as a
    // failure too.
    if (!out) {
      report("Error! Could not write type library " + file);
      ok = false;
    } else {
      server_members_renumber();
    }
    if (ok && register_it && !tlib_register_file(b.lib, file)) {
      report("Error! Could not register type library " + file);
    } else if (register_it) {
      ok = register_classes(b.classes, b.lib.guid);
    }
  } else {
    report("Error! Could not write type library " + file);
  }
  report("Finished processing OLEServers");
  report("");
  return ok;
}

// Brings an existing library up to date without registering anything. *out gets the file's name in
// each case. When the file does not exist there is nothing to renew and the result is true.
bool typelib_refresh(std::string* out) {
  const std::string file = typelib_file_name(wsid());
  *out = file;
  // UTF-16 never needs more units than the UTF-8 text has bytes, so this size is enough, with one
  // more for the end mark.
  std::u16string name(file.size() + 1, u'\0');
  name.resize(platform::utf8_to_utf16(name.data(), name.size(), file.c_str()));
  if (platform::os_access(name.c_str(), platform::FA_EXISTS) != 0) return true;
  return process_servers(false);
}

namespace {

// The Root's LastError is read here; its other properties stay with the
// owner the Root had.
gui::TypeOwner* g_root_before = nullptr;
// Stands in for the Root's earlier owner: each function below passes its call on if that owner has
// such a function, and otherwise gives the answer for not handled. Only holds and read add
// something, for LastError.
gui::TypeOwner g_root_owner;

bool root_parse(int code, Ref value_slot, Ref out_slot) {
  return g_root_before && g_root_before->parse ? g_root_before->parse(code, value_slot, out_slot) : false;
}
void root_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  if (g_root_before && g_root_before->check) g_root_before->check(h, codes, values_slot);
}
bool root_holds(int code) {
  return code == gui::props::kLastError || (g_root_before && g_root_before->holds && g_root_before->holds(code));
}
void root_created(uint32_t h) {
  if (g_root_before && g_root_before->created) g_root_before->created(h);
}
void root_changed(uint32_t h) {
  if (g_root_before && g_root_before->changed) g_root_before->changed(h);
}
Ref root_read(uint32_t h, int code) {
  if (code == gui::props::kLastError) return read_last_error(h);
  return g_root_before && g_root_before->read ? g_root_before->read(h, code) : 0;
}
void root_closed(uint32_t h) {
  if (g_root_before && g_root_before->closed) g_root_before->closed(h);
}
int root_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  return g_root_before && g_root_before->process ? g_root_before->process(h, ev, enabled, rec_slot, work_slot) : -1;
}
Ref root_read_first(uint32_t h, int code) {
  return g_root_before && g_root_before->read_first ? g_root_before->read_first(h, code) : 0;
}

std::u32string text_of(Bstr b) {
  std::u32string t;
  // Goes by the string's stored length and not by a zero, so a zero inside the text is kept. Each
  // 16-bit unit becomes one character.
  for (uint32_t i = 0, n = sys_string_len(b); i < n; ++i) t.push_back(b[i]);
  return t;
}

Bstr bstr_of(const std::u32string& t) {
  std::u16string u;
  // A character beyond 16 bits becomes the replacement character U+FFFD, so the result has as many
  // units as the text has characters.
  for (char32_t c : t) u.push_back(static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c));
  Bstr b = sys_alloc_string_len(u.data(), static_cast<uint32_t>(u.size()));
  // Signals and does not return null, so strings a caller made before this one need a guard, as in
  // set_last_error_from_array.
  if (!b) fail(EN_LIMIT, 460);
  return b;
}

std::u32string u32_of(const std::u16string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

void excepinfo_clear(ExcepInfo& e) {
  // Each pointer is set to null once freed, so clearing the same record again does not free a
  // string twice.
  for (Bstr* b : {&e.bstrSource, &e.bstrDescription, &e.bstrHelpFile}) {
    sys_free_string(*b);
    *b = nullptr;
  }
}

namespace {
void store_ole_error(uint32_t h, const LastError& e, const std::u32string& line, bool report);
}  // namespace

void record_ole_error(uint32_t h, uint32_t hr, const ExcepInfo* ei, bool report) {
  // Success is not recorded and does not erase an earlier error; clear_last_error does that.
  if (hr == 0) return;
  constexpr uint32_t kDispException = 0x80020009u;
  LastError e;
  e.hresult = hr;
  std::u32string line;
  // Only DISP_E_EXCEPTION says that the record was filled in by the server. For any other code it
  // is not read, even when one is passed. The texts are copied, and the strings stay the caller's
  // to free.
  if (hr == kDispException && ei) {
    e.description = text_of(ei->bstrDescription);
    e.help_file = text_of(ei->bstrHelpFile);
    e.source = text_of(ei->bstrSource);
    e.help_context = static_cast<int32_t>(ei->dwHelpContext);
    e.scode = ei->scode;
    e.wcode = ei->wCode;
    line = u32_of(hresult_name(hr));
    if (ei->scode) line += U" (" + u32_of(hresult_name(static_cast<uint32_t>(ei->scode))) + U")";
    if (!e.source.empty()) line += U": " + e.source;
    if (!e.description.empty()) line += U": " + e.description;
    line = line.substr(0, 1024);
  } else {
    line = U"Error: " + u32_of(hresult_name(hr)) + U".";
  }
  store_ole_error(h, e, line, report);
}

void record_ole_failure(uint32_t h, uint32_t hr, const std::u32string& description, const std::u32string& source,
                        bool report) {
  if (hr == 0) return;
  LastError e;
  e.hresult = hr;
  e.description = description;
  e.source = source;
  std::u32string line = U"Error: " + u32_of(hresult_name(hr));
  if (!source.empty()) line += U": " + source;
  if (!description.empty()) line += U": " + description;
  // The line is never empty, as it begins with Error, so back() is valid. A description that
  // already ends in a full stop gets no second one.
  if (line.back() != U'.') line += U'.';
  store_ole_error(h, e, line.substr(0, 1024), report);
}

namespace {

void store_ole_error(uint32_t h, const LastError& e, const std::u32string& line, bool report) {
  state_of(h).error = e;
  state_store(h);
  // The Root also gets each error, so its LastError is the latest of all objects.
  // signal_last_ole_error depends on this. The test saves storing the same error twice when the
  // Root itself failed.
  if (h != gui::ROOT_HANDLE) {
    state_of(gui::ROOT_HANDLE).error = e;
    state_store(gui::ROOT_HANDLE);
  }
  if (report) {
    status_output(utf16_of(line), 2);
  }
}

}  // namespace

void clear_last_error(uint32_t h) {
  // Called with no error recorded it stores nothing and keeps the stamp. The Root's copy stays
  // unless h is the Root.
  if (state_of(h).error.hresult == 0) return;
  state_of(h).error = LastError{};
  state_store(h);
}

Ref read_last_error(uint32_t h) {
  LastError e = state_of(h).error;
  return last_error_vector(e);
}

void signal_last_ole_error() {
  constexpr int MSG_TEXT = 339;
  // The message is filled with the name of the error last recorded on the Root, so
  // record_ole_error or record_ole_failure must have run before.
  std::u16string name = hresult_name(state_of(gui::ROOT_HANDLE).error.hresult);
  MsgArg args[1] = {MsgArg(name.c_str())};
  dmx_pending_args(args, 1);
  TV_SIGNAL(EN_DOMAIN, MSG_TEXT, "com", 470);
}

uint32_t exception_from_last_error(uint32_t h, ExcepInfo& ei) {
  LastError e = state_of(h).error;
  // A result of 0 means that no error is recorded, and ei is then left as it was.
  if (e.hresult == 0) return 0;
  // The vector is rooted while it is read; the conversion then goes through the same checks and
  // texts as an array given by APL.
  LocalRoots r(1);
  r.set(0, last_error_vector(e));
  return set_last_error_from_array(r.get(0), ei);
}

uint32_t set_last_error_from_array(Ref v, ExcepInfo& ei) {
  // Checked whole before any text is made: an error frees nothing.
  LastError e = last_error_of(v);
  // The new record is built aside, so ei keeps its old texts if making any string fails.
  ExcepInfo made;
  made.bstrDescription = bstr_of(e.description);
  // Texts made so far go when a later one cannot be made.
  struct Guard {
    ExcepInfo* p;
    ~Guard() {
      if (p) excepinfo_clear(*p);
    }
  } guard{&made};
  made.bstrHelpFile = bstr_of(e.help_file);
  made.bstrSource = bstr_of(e.source);
  made.dwHelpContext = static_cast<uint32_t>(e.help_context);
  made.scode = e.scode;
  made.wCode = static_cast<uint16_t>(e.wcode);
  // All three strings exist now. Disarming the guard passes them on to ei, which would otherwise
  // be left with freed strings.
  guard.p = nullptr;
  excepinfo_clear(ei);
  ei = made;
  return e.hresult;
}

// May be called more than once: the type owners and copy hooks are simply set again, and the Root
// is handled below.
[[gnu::cold]] void server_install() {
  gui::set_type_owner(gui::T_OLESERVER, &g_owner);
  gui::set_type_owner(gui::T_ACTIVEXCONTROL, &g_owner);
  g_copy_state_take = state_take_staged;
  g_copy_state_give = state_give_copied;
  // On a second call the Root's owner is already g_root_owner. Saving that as g_root_before would
  // make the root functions call themselves without end.
  if (gui::type_owner(gui::T_ROOT) != &g_root_owner) {
    g_root_before = gui::type_owner(gui::T_ROOT);
    g_root_owner = {root_parse, root_check, root_holds, root_created, root_changed, root_read, root_closed, root_process,
                    root_read_first};
    gui::set_type_owner(gui::T_ROOT, &g_root_owner);
  }
}

}  // namespace tv::com
