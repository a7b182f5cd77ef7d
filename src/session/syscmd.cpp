/*
 * Runs the system command held in g_input_line. syscmd_dispatch cuts out the command word,
 * upper-cases it in place and looks it up in kRows, whose index is also the row in
 * g_syscmd_handlers. A handler in kRows goes before an installed one, and either gets the index
 * just past the word, from which it parses its own arguments out of the same line. )NS and )CS get
 * their handlers from syscmd_space_install, which has to run first.
 */
#include "session/syscmd.h"

#include "base/error.h"
#include "engine/ns.h"
#include "base/config.h"
#include "platform/console.h"
#include "editor/edit.h"
#include "editor/tracer.h"
#include "devtools/ide_channel.h"
#include "session/lineedit.h"
#include "session/session.h"
#include "ws/arena.h"

namespace tv {

namespace {

// Set by syscmd_shell before a host command runs and cleared by each dispatch, which reads it
// afterwards to end a line left unfinished on the terminal.
bool g_output_pending = false;

void syscmd_off_default(size_t, int) { session_exit(0); }

void syscmd_incorrect(size_t) { print_text("Incorrect command\n"); }

// SH and CMD: a host command, or an interactive shell when none is given.
void syscmd_shell(size_t pos) {
  // The whole line is scanned before anything runs, so one ⌷ anywhere refuses the command.
  bool any = false;
  for (size_t i = pos; i < g_input_line.size(); ++i) {
    if (g_input_line[i] == U'⌷') {
      print_text("unacceptable char\n");
      return;
    }
    if (g_input_line[i] != U' ') any = true;
  }
  std::string cmd;
  // Leading blanks are dropped; inner and trailing ones stay in the host command.
  size_t i = pos;
  while (i < g_input_line.size() && g_input_line[i] == U' ') ++i;
  for (; i < g_input_line.size(); ++i) {
    std::string u;
    u.reserve(4);
    char32_t c = g_input_line[i];
    if (c < 0x80) {
      u += static_cast<char>(c);
    } else {
      utf8_append(u, c);
    }
    cmd += u;
  }
  if (any) {
    if (!g_shell_to_session) TV_SIGNAL(EN_NONCE, 0, "syscmd", 5);
    g_output_pending = true;
    bool started = false;
    std::string report = g_shell_to_session(cmd, &started);
    if (!report.empty()) print_text((report + "\n").c_str());
  } else if (vorn_spawned()) {
    // No terminal of ours to hand to a shell.
    print_text("Feature disabled in this environment\n");
  } else {
    platform::console_restore();
    // The redirections close descriptors 3 to 9, so the interactive shell does not inherit what
    // the interpreter has open there.
    platform::shell_run(
        "exec sh -i 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-");
  }
}

// )NS name and )CS name: the full name of the space made, or made current
// (")CS -" goes back to the space current before the last )CS).
std::u32string g_previous_space;

void syscmd_space_common(size_t pos, bool create) {
  std::u32string arg = pos < g_input_line.size() ? g_input_line.substr(pos) : U"";
  size_t a = arg.find_first_not_of(U' '), b = arg.find_last_not_of(U' ');
  arg = a == std::u32string::npos ? U"" : arg.substr(a, b - a + 1);
  if (!create && arg == U"-") arg = g_previous_space.empty() ? U"#" : g_previous_space;
  std::u32string before = create ? U"" : ns_path(ns_current());
  std::u32string path;
  switch (ns_space_command(arg, create, &path)) {
    case SPACE_BAD_NAME: print_text("unacceptable char\n"); return;
    case SPACE_NAME_EXISTS: print_text("Name already exists\n"); return;
    case SPACE_MISSING: print_text("Namespace does not exist\n"); return;
    default: break;
  }
  // Stored only after success, so a refused )CS keeps the old way back. With #.a current, ")CS
  // #.b" stores #.a; ")CS -" then returns there and stores #.b, so repeating it switches between
  // the two.
  if (!create) g_previous_space = before;
  std::string out;
  for (char32_t c : path) utf8_append(out, c);
  out += '\n';
  print_text(out.c_str());
}

// Opens an edit window on each name (a leading type character asks for
// the kind of object a new name becomes); the windows are served before
// the next line is read.
void syscmd_ed(size_t pos) {
  // A connected development environment shows the windows itself.
  if (g_session.session != 1 && !ide::ide_connected()) {
    print_text(")ED needs a session\n");
    return;
  }
  const std::u32string& s = g_input_line;
  size_t i = pos;
  while (i < s.size()) {
    while (i < s.size() && s[i] == U' ') ++i;
    size_t e = i;
    while (e < s.size() && s[e] != U' ') ++e;
    if (e == i) break;
    std::u32string word = s.substr(i, e - i);
    i = e;
    uint32_t type = 0;
    int32_t t = editor::edit_type_of_char(word[0]);
    // A one-character word is always a name, even if it is a type character. Otherwise -1 means no
    // type character, and other negative values skip this word while the rest are still opened.
    if (word.size() > 1 && t != -1) {
      if (t < 0) {
        print_text("Unsupported edit type\n");
        continue;
      }
      type = static_cast<uint32_t>(t);
      word.erase(0, 1);
    }
    if (!editor::trace_convert_named(word)) editor::edit_open(word, type);
  }
}

// A null handler sends the command to g_syscmd_handlers. The rows must stay in the order of the
// SC_ constants, and the names in upper-case ASCII, as lookups compare against upper-cased input.
struct SystemCommandRow {
  const char32_t* name;
  void (*handler)(size_t pos);
};

// ORDER SysCmdRow
const SystemCommandRow kRows[SYSCMD_COUNT] = {
    {U"CLEAR", nullptr},    {U"CMD", syscmd_shell}, {U"CONTINUE", nullptr}, {U"COPY", nullptr},
    {U"CS", nullptr},  {U"DROP", nullptr}, {U"ED", syscmd_ed},     {U"ERASE", nullptr},
    {U"EVENTS", nullptr},   {U"FNS", nullptr},      {U"LIB", nullptr},   {U"LOAD", nullptr},
    {U"METHODS", nullptr},  {U"NS", nullptr},  {U"OBS", nullptr},      {U"OBJECTS", nullptr},
    {U"OFF", nullptr},      {U"OPS", nullptr},      {U"PCOPY", nullptr},    {U"PROPS", nullptr},
    {U"READ", syscmd_incorrect}, {U"RESET", nullptr}, {U"SAVE", nullptr},   {U"SH", syscmd_shell},
    {U"SI", nullptr},       {U"SINL", nullptr},     {U"HOLDS", nullptr},    {U"TID", nullptr},
    {U"VARS", nullptr},     {U"WSID", nullptr},     {U"XLOAD", nullptr},    {U"CLASSES", nullptr},
    {U"INTERFACES", nullptr}, {U"SIC", nullptr},
};

char32_t upper_text(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

}  // namespace

[[gnu::cold]] void syscmd_space_install() {
  g_syscmd_handlers[SC_NS] = [](size_t pos, int) { syscmd_space_common(pos, true); };
  g_syscmd_handlers[SC_CS] = [](size_t pos, int) { syscmd_space_common(pos, false); };
}

// The pointer refers to one static buffer and holds only until the next call; row must be from 0
// to SYSCMD_COUNT - 1.
const char* syscmd_name(int row) {
  static std::string s;
  s.clear();
  for (const char32_t* p = kRows[row].name; *p; ++p) s += static_cast<char>(*p);
  return s.c_str();
}

int syscmd_find(const std::u32string& name) {
  for (int r = 0; r < SYSCMD_COUNT; ++r) {
    if (r == SC_READ) continue;
    std::u32string n = kRows[r].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    // The sizes are equal here, so name[i] is in range.
    for (size_t i = 0; i < n.size() && same; ++i) same = upper_text(name[i]) == n[i];
    if (same) return r;
  }
  return -1;
}

int syscmd_dispatch() {
  int saved_arena = g_cur_arena;
  if (g_cur_arena != ARENA_MAIN) arena_switch(ARENA_MAIN);
  std::u32string& l = g_input_line;
  size_t i = l.find_first_not_of(U' ');
  // For "  )ed foo" the start is 3, the word becomes "ED", and the handler gets 5, the blank
  // before foo.
  if (i != std::u32string::npos) ++i;  // the ")"
  else i = l.size();
  size_t start = i;
  while (i < l.size() && l[i] != U' ') {
    l[i] = upper_text(l[i]);
    ++i;
  }
  std::u32string word = l.substr(start, i - start);
  g_output_pending = false;
  int row = -1;
  // A lone ")" gives an empty word, skips the search and is reported as incorrect.
  for (int r = SYSCMD_COUNT - 1; r >= 0 && !word.empty(); --r)
    if (word == kRows[r].name) {
      row = r;
      break;
    }
  if (row < 0) {
    print_text("Incorrect command\n");
  } else if (kRows[row].handler) {
    kRows[row].handler(i);
  } else if (g_syscmd_handlers[row]) {
    g_syscmd_handlers[row](i, row);
  } else if (row == SC_OFF) {
    syscmd_off_default(i, row);
  } else {
    // The name is known but nothing is installed for it, hence an error signal instead of the
    // "Incorrect command" message.
    TV_SIGNAL(EN_NONCE, 0, "syscmd", 5);
  }
  if (g_output_pending && g_session.term_column) term_write_char(13);
  if (g_cur_arena != saved_arena) arena_switch(saved_arena);
  return 1;
}

}  // namespace tv
