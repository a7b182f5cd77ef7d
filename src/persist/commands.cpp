// The workspace-file side of the system commands: )SAVE )LOAD )XLOAD
// )CLEAR )WSID )DROP )LIB )CONTINUE, and finding workspace files.
#include "persist/commands.h"

#include "fndef/bytecode.h"

#include "engine/events.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/error.h"
#include "engine/events.h"
#include "base/config.h"
#include "persist/copy.h"
#include "persist/quadsave.h"
#include "persist/wsfile.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/utf8.h"
#include "ws/util.h"
#include "base/output.h"
#include "base/syscmd.h"
#include "sysfn/syscmds.h"
#include "sysfn/sysvars.h"
#include "sysfn/wsguard.h"
#include "sysfn/values.h"
#include "ws/compact.h"
#include "ws/roots.h"
#include "platform/utf16.h"

namespace tv {

namespace {


std::u32string from_utf8(const char* s) {
  return utf8_decode(s);
}

bool is_separator(char32_t c) { return c == U'/'; }

// Position of the extension's dot, npos when the last component has none.
size_t extension_at(const std::u32string& s) {
  // Scans from the end, so the last component decides. "a.b/c" meets the "/" first and gives npos,
  // while "ws/a.tws" gives 4. A dot that starts the component counts too, so ".x" gives 0.
  for (size_t i = s.size(); i-- > 0;) {
    if (is_separator(s[i])) return std::u32string::npos;
    if (s[i] == U'.') return i;
  }
  return std::u32string::npos;
}


// Text of a simple character array (empty for anything else).
std::u32string value_text(Ref v) {
  std::u32string s;
  if (!is_simple_char(v)) return s;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char32_t>(char_at(v, i)));
  return s;
}

// ⎕WSID as read (without the default extension) and as stored (the file).
std::u32string wsid_shown() {
  Ref v = sysvar_get(SYSVAR_WSID);
  std::u32string s = value_text(v);
  pocket_release(v);
  return s;
}

// Reads the cell itself, not the value sysvar_get makes. When the cell holds a nested value, its
// first item is the file's name. A missing cell or a value that is not simple text gives an empty
// string, which save_command then refuses.
std::u32string wsid_file() {
  Ref cell = sysvar_cell(SYSVAR_WSID);
  Ref v = cell ? W(cell, 0) : 0;
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED) v = W(pocket_data(v), 0);
  return is_pocket_ref(v) ? value_text(v) : U"";
}

// Goes the way of an assignment: the text is built in the right argument slot and sysvar_set takes
// it from there. The slot is emptied at the end, so no argument is left behind for later code.
void wsid_store_as_given(const std::u32string& name) {
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) pocket_data_as<char32_t>(v)[i] = name[i];
  slot_set(sys_slot(SLOT_RIGHT), v);
  // A load or a save names the workspace: its bind options stay (an
  // assignment of ⎕WSID and )WSID drop them).
  LocalRoots keep(1);
  // The reference moves from the system word into the local root. The word is cleared next, so
  // sysvar_set finds nothing there to drop, and the root keeps the value alive while it runs.
  keep.set(0, sysw(SW_BIND_OPTIONS));
  sysw(SW_BIND_OPTIONS) = 0;
  sysvar_set(SYSVAR_WSID);
  // Whatever sysvar_set may have put in the word is released before the kept value goes back, or
  // that reference would leak.
  if (Ref o = sysw(SW_BIND_OPTIONS); is_pocket_ref(o)) pocket_release(o);
  sysw(SW_BIND_OPTIONS) = keep.take(0);
  slot_release(sys_slot(SLOT_RIGHT));
}

void wsid_store(std::u32string name) {
  // Held without the default extension, which ⎕WSID adds back.
  std::u32string ext = ws_extensions().front();
  // The size test is strict, so a name that is nothing but the extension is kept whole. With
  // ".tws" in front, "ws/a.tws" becomes "ws/a", while "a.TWS" stays as it is because the
  // comparison is exact.
  if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  wsid_store_as_given(name);
}

// Folds only the letters a to z, so "clear ws" and "Clear WS" both match. The text must otherwise
// be exact, with a single blank.
bool is_clear_ws(const std::u32string& id) {
  std::u32string u = id;
  for (char32_t& c : u)
    if (c >= U'a' && c <= U'z') c -= 32;
  return u == U"CLEAR WS";
}

}  // namespace


void print32(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  print_text(out.c_str());
}

std::u32string ws_time_text(int64_t t) {
  int p[6];
  platform::local_time_parts(t, p);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day falls at the end of the
  // counted year.
  int y = p[0] - (p[1] < 3);
  // Counts days modulo 7 with Sunday as 0. For 14 December 2026: 2026 + 506 - 20 + 5 + 4 + 14 =
  // 2535, which leaves 1, "Mon".
  int wd = (y + y / 4 - y / 100 + y / 400 + offsets[p[1] - 1] + p[2]) % 7;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[wd], months[p[1] - 1], p[2], p[3],
                p[4], p[5], p[0]);
  return from_utf8(buf);
}

namespace {

int64_t now_seconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Trims and unquotes a command's argument; false after "unacceptable char".
bool command_arg(size_t pos, std::u32string* out) { return syscmd_file_arg(pos, out); }

bool path_is_dir(const std::u16string& p) {
  platform::FileStat st{};
  return platform::os_stat(p.c_str(), &st) == 0 && platform::stat_is_dir(st);
}

std::u32string latent_expression() {
  Ref v = sysvar_get(SYSVAR_LX);
  std::u32string s = value_text(v);
  pocket_release(v);
  return s;
}

void report_saved(const std::u32string& id, const std::u16string& path) {
  platform::FileStat st{};
  // The time reported is the file's own, read back after the write. If the file cannot be
  // examined, only a line end is printed and g_ws_used is not told.
  if (platform::os_stat(path.c_str(), &st) != 0) {
    print_text("\n");
    return;
  }
  print32(id + U" saved " + ws_time_text(st.mtime) + U"\n");
  if (g_ws_used) g_ws_used(id);
}

// The session's variables: they belong to the session, not to the
// workspace a load or a clear brings.
struct SessionValues {
  // These initialisers read the live workspace, so the object must be built before the workspace
  // is replaced and restore() called afterwards. The values are held as plain C++ data, so nothing
  // here refers into the workspace that goes away.
  int32_t pw = quad_pw();
  std::u32string path = session_text(SYSVAR_PATH);
  std::vector<uint32_t> session = session_image();
  static std::u32string session_text(uint32_t n) {
    Ref v = sysvar_get(n);
    std::u32string s = value_text(v);
    pocket_release(v);
    return s;
  }
  // Puts ⎕PW and ⎕PATH back through their assignment, then the names of the session namespace. An
  // empty session image makes that last step do nothing.
  void restore() const {
    Ref v = pocket_alloc(ET_INT32, 0, 1);
    pocket_data_as<int32_t>(v)[0] = pw;
    slot_set(sys_slot(SLOT_RIGHT), v);
    sysvar_set(SYSVAR_PW);
    v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(path.size()));
    for (size_t i = 0; i < path.size(); ++i) pocket_data_as<char32_t>(v)[i] = path[i];
    slot_set(sys_slot(SLOT_RIGHT), v);
    sysvar_set(SYSVAR_PATH);
    slot_release(sys_slot(SLOT_RIGHT));
    session_names_carry(session);
  }
};

// ---------------------------------------------------------------- )SAVE

// Saves under the name given (or ⎕WSID). Prints what happened; true when
// the file was written.
bool save_command(std::u32string name, bool quiet_ok) {
  // A save runs in a fixed order: settle the name, check its length, refuse to overwrite, rename
  // the workspace, write. Every refusal before the rename leaves ⎕WSID untouched.
  std::u32string id = wsid_shown();
  bool given = !name.empty();
  if (!given) {
    if (is_clear_ws(id)) {
      print32(U"Not saved, this ws is " + id + U"\n");
      return false;
    }
    name = wsid_file();
  }
  name = ws_with_extension(name);
  if (name.size() > 259) {
    print_text("name too long\n");
    return false;
  }
  // ws_with_extension returns an empty name unchanged, so an empty ⎕WSID is caught here and does
  // not turn into a file called ".tws".
  if (name.empty()) {
    // ⎕WSID←'': no file can have that name.
    print_text(ws_error_text(WSR_CANT_CREATE));
    print_text("\n");
    return false;
  }
  std::u16string path = utf16_of(name);
  // Another workspace's file is not overwritten by a name given.
  if (given) {
    platform::FileStat there{}, ours{};
    std::u16string current = utf16_of(ws_with_extension(wsid_file()));
    // An existing target is accepted only when its time and size both equal those of the file
    // ⎕WSID names, which is taken to mean it is the same file. With ⎕WSID A, a save to B goes
    // ahead when B does not exist.
    if (platform::os_stat(path.c_str(), &there) == 0 && !is_clear_ws(id) &&
        (platform::os_stat(current.c_str(), &ours) != 0 || ours.mtime != there.mtime ||
         ours.size != there.size)) {
      print32(U"Not saved, this ws is " + id + U"\n");
      return false;
    }
    // A clear workspace has no file of its own, so a name given for it must not exist yet.
    if (platform::os_stat(path.c_str(), &there) == 0 && is_clear_ws(id)) {
      print32(U"Not saved, this ws is " + id + U"\n");
      return false;
    }
  }
  // The file carries its new name; a save that fails keeps the old one.
  std::u32string was = id;
  // Must come before ws_save, since the image written includes ⎕WSID.
  if (given) wsid_store(name);
  int r = ws_save(path);
  if (r) {
    // Not durable: the new image has the name all the same.
    if (given && r != WSR_NOT_DURABLE) wsid_store_as_given(was);
    if (r == WSR_INTERRUPTED) {
      print_text("Not saved: interrupted\n");
      return false;
    }
    print_text(ws_error_text(r));
    print_text("\n");
    return false;
  }
  if (!quiet_ok) report_saved(wsid_shown(), path);
  return true;
}

void syscmd_save(size_t pos, int) {
  std::u32string name;
  if (!command_arg(pos, &name)) return;
  WsInterruptsDeferred deferred;
  save_command(name, false);
}

// ---------------------------------------------------------------- )LOAD

// Loads the named workspace; what the session says when it did not load
// ("" when it did).
std::u32string load_named_said(const std::u32string& name, bool latent, bool at_start) {
  // Maps each result code to the text the session shows. It prints none of that text itself, so
  // load_at_start_said can hand it to its caller while load_named prints it.
  if (name.size() > 259) return U"name too long";
  std::u32string found;
  int r = load_workspace(name, latent, &found, nullptr);
  if (r == WSR_INTERRUPTED) return U"Not loaded: interrupted";
  // No continuation workspace to start from: the clear one stands.
  if (r == WSR_NOT_FOUND) return at_start && name == U"./CONTINUE" ? U"clear ws" : U"ws not found";
  if (r == WSR_NOT_A_WS) return found + from_utf8(ws_error_text(r));
  if (r) return from_utf8(ws_error_text(r));
  return U"";
}

void load_named(const std::u32string& name, bool latent, bool at_start) {
  WsInterruptsDeferred deferred;
  std::u32string said = load_named_said(name, latent, at_start);
  if (!said.empty()) print32(said + U"\n");
}

void load_command(size_t pos, bool latent) {
  std::u32string name;
  if (!command_arg(pos, &name)) return;
  load_named(name, latent, false);
}

// )LOAD and )XLOAD differ only in this flag, which decides whether ⎕LX is queued.
void syscmd_load(size_t pos, int) { load_command(pos, true); }
void syscmd_xload(size_t pos, int) { load_command(pos, false); }

// ---------------------------------------------------------------- others

void syscmd_clear(size_t, int) {
  std::u16string names;
  // The check comes before anything is cleared. When it refuses, its text and the names it filled
  // in are printed and the workspace stays.
  if (int refused = ws_guard_check(WSG_MASK_CLEAR, &names)) {
    print_text(ws_guard_text(refused));
    print_text("\n");
    print32(std::u32string(names.begin(), names.end()));
    return;
  }
  clear_ws(true);
}

void syscmd_wsid(size_t pos, int) {
  std::u32string name;
  if (!command_arg(pos, &name)) return;
  if (name.empty()) {
    print32(U"is " + wsid_shown() + U"\n");
    return;
  }
  if (ws_with_extension(name).size() > 260) {
    print_text("name too long\n");
    return;
  }
  std::u32string old = wsid_shown();
  wsid_store_as_given(name);
  // wsid_store_as_given put the bind options back, so this command has to drop them itself. The
  // word is cleared before the release, so it does not point at a released value.
  if (Ref o = sysw(SW_BIND_OPTIONS); is_pocket_ref(o)) {
    sysw(SW_BIND_OPTIONS) = 0;
    pocket_release(o);
  }
  print32(U"was " + old + U"\n");
}

void syscmd_continue(size_t, int) {
  static int depth = 0;
  // A nonzero depth means an earlier )CONTINUE is still under way, so this one goes to
  // session_exit before starting a second save.
  if (depth) session_exit(0);
  ++depth;
  wsid_store(U"CONTINUE");
  bool ok;
  {
    WsInterruptsDeferred deferred;
    // The empty name makes save_command use the ⎕WSID just set and pass over the overwrite check,
    // so an earlier CONTINUE file is replaced. If the save fails the session goes on, with ⎕WSID
    // still CONTINUE.
    ok = save_command(U"", true);
  }
  --depth;
  if (ok) session_exit(0);
}

// The candidates of a name: with each WSEXT extension when it has none.
std::vector<std::u32string> candidates(const std::u32string& name) {
  std::vector<std::u32string> out;
  if (extension_at(name) != std::u32string::npos) {
    out.push_back(name);
    return out;
  }
  // By default "a" gives "a.tws" and then "a", because the second extension is empty.
  for (const std::u32string& e : ws_extensions()) out.push_back(name + e);
  return out;
}

void syscmd_drop(size_t pos, int) {
  std::u32string name;
  if (!command_arg(pos, &name)) return;
  if (name.empty()) {
    print_text("ws not found\n");
    return;
  }
  // All matches are gathered before anything is removed. If both "a.tws" and "a" are workspace
  // files, they are listed and neither is deleted. Candidates are tried as given, without a search
  // of WSPATH.
  std::vector<std::u32string> hits;
  for (const std::u32string& c : candidates(name))
    if (ws_file_probe(utf16_of(c))) hits.push_back(c);
  if (hits.empty()) {
    print_text("ws not found\n");
  } else if (hits.size() > 1) {
    print_text("Multiple possibilities:\n");
    for (const std::u32string& h : hits) print32(U"  " + h + U"\n");
  } else if (platform::os_remove(utf16_of(hits[0]).c_str()) == 0) {
    print32(ws_time_text(now_seconds()) + U"\n");
  } else {
    print_text("ws not found\n");
  }
}

// Names of the workspace files of a folder, sorted.
std::vector<std::u32string> folder_workspaces(const std::u32string& dir) {
  std::vector<std::u32string> names;
  for (const std::string& f : platform::os_list_dir(utf16_of(dir).c_str())) {
    if (f.empty() || f[0] == '.') continue;
    std::u32string n = from_utf8(f.c_str());
    // The probe needs the folder in front, but the bare file name with its extension is what gets
    // listed.
    if (ws_file_probe(utf16_of(dir + U"/" + n))) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void print_names(const std::vector<std::u32string>& names, bool indent) {
  std::vector<std::u16string> wide;
  wide.reserve(names.size());
  for (const std::u32string& n : names) wide.push_back(utf16_of(n));
  list_in_columns(wide, indent);
}

void syscmd_lib(size_t pos, int) {
  std::u32string dir;
  if (!command_arg(pos, &dir)) return;
  if (!dir.empty()) {
    print_names(folder_workspaces(dir), false);
    return;
  }
  std::set<std::u32string> seen;
  for (std::u32string entry : wspath_entries()) {
    while (entry.size() > 1 && entry.back() == U'/') entry.pop_back();
    // Each folder is listed once, in WSPATH order; "ws/" and "ws" are the same entry after the
    // trimming above. The insertion comes first, so from the 101st different entry on, folders are
    // skipped.
    if (!seen.insert(entry).second || seen.size() > 100) continue;
    std::vector<std::u32string> names = folder_workspaces(entry);
    if (names.empty()) continue;
    print32(entry + U"\n");
    print_names(names, true);
  }
}

}  // namespace

std::vector<std::u32string> ws_extensions() {
  const char* e = getconfig("WSEXT");
  std::u32string text = e && *e ? from_utf8(e) : U".tws:";
  std::vector<std::u32string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(U':', start);
    // Empty parts are kept, unlike in wspath_entries. ".tws:" splits into ".tws" and "", the
    // latter standing for the bare name. At least one part is always pushed, so callers may use
    // front().
    out.push_back(text.substr(start, colon == std::u32string::npos ? std::u32string::npos : colon - start));
    if (colon == std::u32string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::u32string ws_with_extension(const std::u32string& name) {
  // A folder's name ("ws/") gets none: it names no file.
  if (name.empty() || is_separator(name.back()) || extension_at(name) != std::u32string::npos) return name;
  return name + ws_extensions().front();
}

std::vector<std::u32string> wspath_entries() {
  const char* p = getconfig("WSPATH");
  std::u32string text = p && *p ? from_utf8(p) : U".";
  std::vector<std::u32string> out;
  size_t start = 0;
  for (;;) {
    size_t sep = text.find_first_of(U":;", start);
    std::u32string part = text.substr(start, sep == std::u32string::npos ? std::u32string::npos : sep - start);
    // Empty entries are dropped: "a::b" gives "a" and "b". A WSPATH of separators alone gives no
    // folders, so a name without "/" is then not found.
    if (!part.empty()) out.push_back(part);
    if (sep == std::u32string::npos) break;
    start = sep + 1;
  }
  return out;
}

bool ws_find(const std::u32string& name, std::u32string* found) {
  std::vector<std::u32string> dirs;
  bool as_given = name.find(U'/') != std::u32string::npos;
  if (!as_given) dirs = wspath_entries();
  // Extensions are the outer loop and folders the inner one, so the extension order wins over the
  // folder order. With WSPATH "p:q", q/a.tws is found before p/a. *found is written only on
  // success.
  for (const std::u32string& cand : candidates(name)) {
    if (as_given) {
      std::u16string p = utf16_of(cand);
      if (platform::os_access(p.c_str(), platform::FA_READ) == 0 && !path_is_dir(p)) {
        *found = cand;
        return true;
      }
      continue;
    }
    for (std::u32string d : dirs) {
      while (d.size() > 1 && d.back() == U'/') d.pop_back();
      if (d.size() + cand.size() + 1 >= 520) continue;
      std::u32string full = d == U"." ? cand : d + U"/" + cand;
      std::u16string p = utf16_of(full);
      // Folders are passed over, so a folder named like the workspace does not hide a file further
      // along the search.
      if (platform::os_access(p.c_str(), platform::FA_READ) == 0 && !path_is_dir(p)) {
        *found = full;
        return true;
      }
    }
  }
  return false;
}

void (*g_ws_after_load)() = nullptr;
void (*g_ws_used)(const std::u32string& name) = nullptr;

int load_workspace(const std::u32string& name, bool latent, std::u32string* found, bool* resume) {
  if (name.empty() || !ws_find(name, found)) return WSR_NOT_FOUND;
  // The guard is asked after the file is found and before the image is read, so a refusal leaves
  // the workspace alone. Its code is returned negated.
  if (int refused = ws_guard_check(WSG_MASK_LOAD)) return -refused;
  int64_t mtime = 0;
  // Must stand before ws_load, which replaces the values it captures.
  SessionValues session;
  if (int r = ws_load(utf16_of(*found), &mtime)) return r;
  // The image is in place: its subsystems let go of what belonged to the
  // run that saved it (⎕NA functions lose their names).
  run_event_hooks(EV_WS_UPGRADED);
  // The check runs now, but its message waits until after the "saved" line, hence the flag.
  const bool discarded = bc_verify_all() != 0;
  bool resumes = saved_state_take(resume != nullptr);
  if (resume) *resume = resumes;
  // A resumed image goes on from the line it was saved in, so ⎕LX must not be queued as well.
  if (resumes) latent = false;
  session.restore();
  if (g_ws_after_load) g_ws_after_load();
  // The workspace takes its name from the file actually found, not from the name inside the image,
  // so a moved or renamed file loads under its present name.
  wsid_store(*found);
  print32(wsid_shown() + U" saved " + ws_time_text(mtime) + U"\n");
  if (g_ws_used) g_ws_used(wsid_shown());
  if (discarded) print_text("Bytecode for compiled functions was discarded\n");
  if (latent) {
    std::u32string lx = latent_expression();
    // A blank or empty ⎕LX is not queued. The text is queued as a session line and not run here,
    // so the load is finished first.
    if (lx.find_first_not_of(U' ') != std::u32string::npos) session_queue_line(lx);
  }
  return 0;
}

void clear_ws(bool announce) {
  SessionValues session;
  ws_clear();
  session.restore();
  if (announce) print_text("clear ws\n");
}

void load_at_start(const std::u32string& name, bool latent) { load_named(name, latent, true); }

std::u32string load_at_start_said(const std::u32string& name, bool latent) {
  WsInterruptsDeferred deferred;
  return load_named_said(name, latent, true);
}

void wsid_set_as_given(const std::u32string& name) { wsid_store_as_given(name); }
std::u32string latent_text() { return latent_expression(); }

int load_image_at_start(const uint8_t* data, size_t n) {
  SessionValues session;
  WsInterruptsDeferred deferred;
  // Follows the same order as load_workspace, but without a file: no search, no guard check, no
  // ⎕WSID change and no "saved" line. The result of bc_verify_all is not reported either.
  if (int r = ws_load_bytes(data, n)) return r;
  run_event_hooks(EV_WS_UPGRADED);
  bc_verify_all();
  saved_state_take(false);
  session.restore();
  if (g_ws_after_load) g_ws_after_load();
  std::u32string lx = latent_expression();
  if (lx.find_first_not_of(U' ') != std::u32string::npos) session_queue_line(lx);
  return 0;
}

// Fills the command table, whose handlers get the position in the input line where their argument
// starts. Until this has run, these entries do not lead here. copy_install adds )COPY, )PCOPY and
// ⎕CY.
[[gnu::cold]] void persist_install() {
  g_syscmd_handlers[SC_SAVE] = syscmd_save;
  g_syscmd_handlers[SC_LOAD] = syscmd_load;
  g_syscmd_handlers[SC_XLOAD] = syscmd_xload;
  g_syscmd_handlers[SC_CLEAR] = syscmd_clear;
  g_syscmd_handlers[SC_WSID] = syscmd_wsid;
  g_syscmd_handlers[SC_CONTINUE] = syscmd_continue;
  g_syscmd_handlers[SC_DROP] = syscmd_drop;
  g_syscmd_handlers[SC_LIB] = syscmd_lib;
  copy_install();
  quadsave_install();
}

}  // namespace tv
