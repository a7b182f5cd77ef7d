// The GTK session's file and exit boxes answered, and its printing: a
// file box's name runs its system command or reads or writes the log or
// the session file; the exit box's answer saves what it asks and ends the
// session; an object, a window's text or the log goes to the printer.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/popups.h"
#include "gui/sessionobj.h"
#include "base/config.h"
#include "persist/bind.h"
#include "persist/commands.h"
#include "persist/copy.h"
#include "persist/verinfo.h"
#include "persist/wsfile.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "session/caption.h"
#include "devtools/gui_print.h"
#include "devtools/gui_rects.h"
#include "devtools/verdialog.h"
#include "devtools/gui_session_state.h"
#include "session/screensession.h"
#include "session/session.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::guisession {

void run_line(const std::u32string& text) { gs().log.submit(U"      " + text); }

// A system command with a file name (quoted when it holds a blank).
void run_with_name(const std::u32string& command, const std::u32string& name) {
  bool quote = name.find(U' ') != std::u32string::npos;
  run_line(command + U" " + (quote ? U"\"" + name + U"\"" : name));
}

// The file boxes of the commands that need a name.
struct FileBoxKind {
  int command;
  const char32_t* title;
  int filter;  // 0 workspaces, 1 logs, 2 session files
  bool save;
};
constexpr FileBoxKind kFileBoxes[] = {
    {16386, U"Load Workspace", 0, false}, {16388, U"Save Workspace", 0, true},  {16389, U"Copy Workspace", 0, false},
    {16390, U"Drop Workspace", 0, false}, {16400, U"XLoad Workspace", 0, false}, {16485, U"Load Log", 1, false},
    {16487, U"Save Log", 1, true},        {16397, U"Load Session", 2, false}, {16399, U"Save Session", 2, true},
};

void session_box(const std::u32string& text, const std::u32string& caption);

// Create bound file: the kinds of bound file in the order of
// BindOptions::type, each with its file box filter and the extension a
// name typed without one is given.
struct BoundKind {
  const char32_t* filter;
  const char32_t* patterns;
  const char32_t* extension;
};
constexpr BoundKind kBoundKinds[] = {
    {U"ActiveX Control (*.so)", U"*.so", U".so"},
    {U"In Process Server (*.so)", U"*.so", U".so"},
    {U".NET Assembly (*.dll)", U"*.dll", U".dll"},
    {U"Bound Executable (uses the interpreter library)", U"*", U""},
    {U"Out of Process COM Server", U"*", U""},
    {U"Standalone Executable (includes the interpreter)", U"*", U""},
};
constexpr int kBoundKindCount = 6;

// The file box of Create bound file, at the workspace's bound file (its
// workspace extension dropped), its kind's filter chosen.
void ask_bound_file() {
  GuiState& s = gs();
  BindOptions o;
  bind_options_get(&o);
  gui::FileBoxSpec spec;
  spec.title = U"Create bound file";
  spec.save = true;
  for (const BoundKind& k : kBoundKinds) {
    spec.filters.push_back(k.filter);
    spec.filters.push_back(k.patterns);
  }
  // The kind of the last bound file first (a standalone program without one).
  int first = o.type >= 0 && o.type < kBoundKindCount ? o.type : 5;
  std::rotate(spec.filters.begin(), spec.filters.begin() + 2 * first, spec.filters.begin() + 2 * first + 2);
  s.bound_first = first;
  std::u32string target(o.target.begin(), o.target.end());
  if (target.empty() && wsid_text() != U"CLEAR WS") target = wsid_text();
  for (const std::u32string& e : ws_extensions())
    if (!e.empty() && target.size() > e.size() && target.compare(target.size() - e.size(), e.size(), e) == 0) {
      target.resize(target.size() - e.size());
      break;
    }
  spec.name = utf8_of(target);
  size_t slash = spec.name.rfind('/');
  if (slash != std::string::npos) {
    spec.folder = spec.name.substr(0, slash);
    spec.name = spec.name.substr(slash + 1);
  }
  s.file_command = kMakeBound;
  s.chosen_filter = -1;
  s.scr->ask_file(s.frame, ++s.file_token, spec);
}

// The bound file written with the options chosen: the options kept with
// the workspace when it was written.
void write_bound_file(const BindOptions& o) {
  std::u32string name(o.target.begin(), o.target.end());
  std::string why;
  int r = bind_dispatch(o, &why);
  if (r == 1) {
    bind_options_put(o);
    session_box(U"File " + name + U" successfully created.", U"Create bound file");
  } else if (r == 0) {
    session_box(U"Could not create file " + name + U"." + (why.empty() ? U"" : U"\n" + utf8_decode(why.c_str())),
                U"Create bound file");
    session_box(U"Could not create bound file.", U"Create bound file");
  } else if (o.type != 4) {
    session_box(U"A latent expression is required to build a .exe file", U"Create bound file");
  }
}

// The options dialog shown again (or first) as its model stands.
void bind_dialog_send(const std::u32string& message = U"") {
  GuiState& s = gs();
  const devtools::BindOptionsDialog& d = *s.bind_dlg;
  gui::BindDialogSpec spec;
  spec.kind = kBoundKinds[d.type()].filter;
  for (const auto& c : d.checks()) spec.checks.push_back({c.control, c.text, c.checked, c.enabled});
  spec.command_line = d.command_line();
  spec.icon = d.icon();
  spec.command_line_enabled = d.command_line_enabled();
  spec.icon_enabled = d.icon_enabled();
  spec.version_enabled = d.version_enabled();
  spec.key_file = d.key_file();
  spec.key_file_enabled = d.key_file_enabled();
  if (d.assembly()) spec.isolation_texts.assign(std::begin(d.kIsolationTexts), std::end(d.kIsolationTexts));
  spec.isolation = d.isolation();
  spec.version_rows = bind_version_rows(d.type());
  spec.version_identifiers = version_identifiers(d.type());
  int* r = spec.version_rect;
  window_rect_setting(devtools::VersionDialog::kRectKey, &r[0], &r[1], &r[2], &r[3]);
  spec.message = message;
  s.scr->bind_dialog(s.frame, s.bind_token, spec);
}

// The file box answered: its kind the filter chosen, a name without an
// extension given the kind's; then the options dialog for that kind.
void make_bound_file(const std::u32string& chosen) {
  GuiState& s = gs();
  BindOptions o;
  bind_options_get(&o);
  // The filters' order: the first kind offered, then the others in order.
  int f = s.chosen_filter, first = s.bound_first;
  int type = f < 0 ? first : f == 0 ? first : f <= first ? f - 1 : f;
  if (type < 0 || type >= kBoundKindCount) type = 5;
  std::u32string name = chosen;
  size_t slash = name.rfind(U'/');
  std::u32string ext = kBoundKinds[type].extension;
  if (!ext.empty() && name.find(U'.', slash == std::u32string::npos ? 0 : slash + 1) == std::u32string::npos) name += ext;
  o.type = type;
  o.target.assign(name.begin(), name.end());
  const char* folder = getconfig("TARVOK");
  std::string program = platform::program_path();
  if (!folder || !*folder) program.resize(program.rfind('/') == std::string::npos ? 0 : program.rfind('/'));
  if (s.bind_token) s.scr->bind_dialog_close(s.bind_token);
  s.bind_answers.clear();
  s.bind_dlg = std::make_unique<devtools::BindOptionsDialog>(
      o, utf8_decode(folder && *folder ? folder : program.c_str()), wsid_text());
  s.bind_token = ++s.bind_next;
  bind_dialog_send();
}

void on_bind_answer(int token, const gui::BindDialogAnswer& a) {
  GuiState& s = gs();
  if (token != s.bind_token) return;
  s.bind_answers.push_back(a);
  s.queue.push_back(Event{s.frame, 0, kBindAnswer, 0});
}

bool file_exists(const std::u32string& name) {
  std::string u = utf8_of(name);
  std::vector<char16_t> p(u.size() + 1);
  platform::utf8_to_utf16(p.data(), p.size(), u.c_str());
  platform::FileStat st;
  return platform::os_stat(p.data(), &st) == 0;
}

// An answer of the options dialog: a box changed shows the boxes as they
// now stand; the version dialog's OK stores its rows as the kind's version
// table; OK writes the file unless the dialog refuses (it then says why and
// stays); Cancel ends the command.
void bind_answer_serve() {
  GuiState& s = gs();
  if (s.bind_answers.empty()) return;
  gui::BindDialogAnswer a = std::move(s.bind_answers.front());
  s.bind_answers.pop_front();
  if (!s.bind_token || !s.bind_dlg) return;
  devtools::BindOptionsDialog& d = *s.bind_dlg;
  if (a.what == gui::BIND_DIALOG_CANCEL) {
    s.bind_token = 0;
    s.bind_dlg.reset();
    return;
  }
  if (a.what == gui::BIND_DIALOG_VERSION || a.what == gui::BIND_DIALOG_VERSION_CLOSED) {
    if (a.rect[2] > 0 && a.rect[3] > 0)
      window_rect_store(devtools::VersionDialog::kRectKey, a.rect[0], a.rect[1], a.rect[2], a.rect[3]);
    if (a.what == gui::BIND_DIALOG_VERSION) bind_version_rows_put(d.type(), a.version_rows);
    bind_dialog_send();
    return;
  }
  d.set_command_line(a.command_line);
  d.set_icon(a.icon);
  d.set_key_file(a.key_file);
  // The isolation mode is kept whenever a control changes.
  d.set_isolation(a.isolation);
  if (a.what == gui::BIND_DIALOG_CHECK) {
    d.set_check(a.control, a.on);
    bind_dialog_send();
    return;
  }
  BindOptions o;
  std::u32string warning;
  std::u32string why = d.ok(file_exists, &o, &warning);
  if (!why.empty()) {
    s.scr->beep();
    bind_dialog_send(why);
    return;
  }
  // The warning is not shown once the setting says so.
  const char* quiet = getconfig(devtools::BindOptionsDialog::kIsolationWarningSetting);
  if (!warning.empty() && !(quiet && *quiet == '0')) session_box(warning, U"Create bound file");
  s.scr->bind_dialog_close(s.bind_token);
  s.bind_token = 0;
  s.bind_dlg.reset();
  write_bound_file(o);
}

bool ask_file(int command) {
  GuiState& s = gs();
  if (command == kMakeBound) {
    ask_bound_file();
    return true;
  }
  for (const FileBoxKind& k : kFileBoxes) {
    if (k.command != command) continue;
    gui::FileBoxSpec spec;
    spec.title = make_caption(k.title, "FILEOPEN", U"{TITLE}");
    spec.save = k.save;
    if (k.filter == 0) {
      std::u32string pats;
      for (const std::u32string& e : ws_extensions())
        if (!e.empty()) pats += (pats.empty() ? U"*" : U";*") + e;
      if (!pats.empty()) spec.filters = {U"Workspaces", pats};
      std::u32string id = wsid_text();
      if (id != U"CLEAR WS") spec.name = utf8_of(id);
    } else if (k.filter == 1) {
      spec.filters = {U"Session log (*.tlf)", U"*.tlf;*.TLF"};
      spec.name = s.path;
    } else {
      // Without a session file yet: def.tse in the home folder.
      spec.filters = {U"Session (*.tse)", U"*.tse;*.TSE"};
      spec.name = utf8_of(s.session_file);
      if (spec.name.empty()) {
        const char* home = std::getenv("HOME");
        spec.name = std::string(home && *home ? home : ".") + "/def.tse";
      }
    }
    spec.filters.push_back(U"All Files");
    spec.filters.push_back(U"*");
    size_t slash = spec.name.rfind('/');
    if (slash != std::string::npos) {
      spec.folder = spec.name.substr(0, slash);
      spec.name = spec.name.substr(slash + 1);
    }
    s.file_command = command;
    s.scr->ask_file(s.frame, ++s.file_token, spec);
    return true;
  }
  return false;
}

// ⎕SE saved to the session file of that name (".TSE" added to a name
// without an extension), which becomes where Save Session writes. False,
// with the reason on the status line, when it was not saved.
bool session_save(const std::u32string& typed) {
  GuiState& s = gs();
  std::u32string shown;
  bool saved = false;
  s.log.set_message(session_file_save_named(typed, &shown, &saved));
  if (saved) s.session_file = shown;
  return saved;
}

// The file box's answer: the command runs with the name. True when it
// gives a line to run.
bool file_answer() {
  GuiState& s = gs();
  std::string path = s.chosen;
  int command = s.file_command;
  s.file_command = 0;
  if (path.empty()) return false;  // cancelled
  std::u32string name = utf8_decode(path.c_str());
  switch (command) {
    case kMakeBound: make_bound_file(name); return false;
    case 16386: run_with_name(U")LOAD", name); return true;
    case 16400: run_with_name(U")XLOAD", name); return true;
    case 16389: run_with_name(U")COPY", name); return true;
    case 16390: run_with_name(U")DROP", name); return true;
    case 16388:
      run_with_name(U")SAVE", name);
      return true;
    case 16485: {
      // The log file's lines in place of the log; one that cannot be read
      // leaves the log as it is.
      std::string bytes;
      if (platform::file_read_small(path.c_str(), 512u << 20, &bytes) != platform::READ_OK) {
        s.log.set_message(U"Can't read the log file " + name);
        return false;
      }
      std::vector<std::u32string> lines;
      const bool whole = log_file_read_bytes(bytes, 800u << 10, &lines);
      start_log(s.log, lines);
      if (!whole) s.log.set_message(U"Failed to complete read of log file " + name);
      return false;
    }
    case 16487:
      if (!log_file_write(path, s.log.newest_first())) s.log.set_message(U"Could not save the log");
      return false;
    case 16397:
      // ⎕SE as the file holds it; one that cannot be loaded leaves a
      // fresh, empty session namespace.
      if (session_file_load(std::u16string(name.begin(), name.end()))) {
        s.log.set_message(U"Can't load the session file " + name);
      } else {
        s.session_file = name;
        s.log.set_message(U"Session file " + name + U" loaded");
      }
      menus_refresh();
      return false;
    case 16399: session_save(name); return false;
    default: return false;
  }
}

// The exit box's answer (0: the session goes on).
bool exit_answer(int word) {
  GuiState& s = gs();
  s.exit_asked = false;
  if (!word) return false;
  if (!gui::popups_suppressed()) {
    gui::settings_write("SaveSessionOnExit", (word & 0x2000) ? "1" : "0");
    gui::settings_write("SaveContinueOnExit", (word & 0x4000) ? "1" : "0");
    gui::settings_write("SaveLogOnExit", (word & 0x8000) ? "1" : "0");
  }
  // Saving the session file first: without one, or when it fails, the
  // session goes on (the status line says why).
  if (word & 0x2000) {
    if (s.session_file.empty()) {
      s.log.set_message(U"No session file: choose one with Save Session As");
      return false;
    }
    if (!session_save(s.session_file)) return false;
  }
  if (!(word & 0x8000)) s.path.clear();  // the log is not saved
  run_line((word & 0x4000) ? U")CONTINUE" : U")OFF");
  return true;
}

// ---------------------------------------------------------------- printing

// An edit window's object: how it prints and its full name.
int print_kind_of(const EditRecord& r) { return r.type == editor::EDT_FUNCTION ? PRINT_FUNCTION : PRINT_VARIABLE; }
std::u32string print_name_of(const EditRecord& r) {
  if (r.name.find(U'.') != std::u32string::npos || r.space.empty() || r.space == U"#") return r.name;
  return r.space + U"." + r.name;
}
std::vector<std::u32string> print_lines_of(const EditRecord& r) {
  std::vector<std::u32string> lines;
  for (size_t i = 0; i < r.buf.line_count(); ++i) lines.push_back(r.buf.line(i));
  return lines;
}

// A box over the session (a box logged goes above the input line).
void session_box(const std::u32string& text, const std::u32string& caption) {
  GuiState& s = gs();
  ScreenLog::HeldInput held = s.log.hold_input();
  gui::show_message_box(text, caption, gui::MB_OK, gui::ID_OK);
  s.log.resume_input(held);
}

// The object named under the session's cursor, as an edit window would
// show it (opened without a frame just for this, unless one shows it).
void print_named(const std::u32string& name) {
  GuiState& s = gs();
  if (name.empty()) {
    session_box(U"Cursor does not select an object", U"Tarvok APL Error");
    return;
  }
  bool valid = false;
  Ref sym = ns_lookup_path(std::u16string(name.begin(), name.end()), &valid);
  uint32_t cls = sym && valid ? symbol_class(sym) : 0;
  if (cls != 2 && cls != 3 && cls != 4 && cls != 9) {
    session_box(U"Cannot print object " + name + U" (" + (cls ? U"no text form" : U"undefined") + U").",
                U"Invalid object");
    return;
  }
  std::vector<int> before = editor::edit_windows();
  s.opening_print = true;
  int number = editor::edit_open(name, 0, editor::RO_ASKED);
  s.opening_print = false;
  EditRecord* r = number > 0 ? editor::edit_record(number) : nullptr;
  if (!r) {
    session_box(U"Cannot print object.", U"Printer Error");
    return;
  }
  std::vector<std::u32string> lines = print_lines_of(*r);
  int kind = print_kind_of(*r);
  std::u32string full = print_name_of(*r);
  if (std::find(before.begin(), before.end(), number) == before.end()) editor::edit_close(number);
  std::u32string why = session_print(lines, kind, full);
  if (!why.empty()) s.log.set_message(U"Cannot print " + name + U": " + why);
}

// The log, oldest line first.
void print_log() {
  GuiState& s = gs();
  std::vector<std::u32string> lines = s.log.newest_first();
  std::reverse(lines.begin(), lines.end());
  std::u32string why = session_print(lines, PRINT_LOG, U"");
  if (!why.empty()) s.log.set_message(U"Cannot print the session log: " + why);
}

// The printer of the session's printing chosen in the window system's
// printer dialog.
void print_setup() {
  char now[4096];
  size_t n = config_str("Printing\\PrinterField", "", now, sizeof now);
  gui::PrintSetup ps = print_setup_of_field(utf8_decode(std::string(now, n).c_str()));
  if (!gui::backend().print_setup(&ps)) return;
  std::u32string field = print_field_of_setup(ps);
  if (!field.empty()) gui::settings_write("Printing\\PrinterField", utf8_of(field));
}

}  // namespace tv::guisession
