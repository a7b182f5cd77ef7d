// System commands carried out by the system-function layer: the listings
// )FNS )OPS )VARS )OBJECTS …, )ERASE, )RESET and )SIC, )SI and )SINL, )HOLDS
// and )TID.
#include "sysfn/syscmds.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/si.h"
#include "engine/state.h"
#include "base/output.h"
#include "base/syscmd.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/names.h"
#include "threads/aplthreads.h"
#include "ws/compact.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

// The text after the command word, blanks around it dropped.
std::u32string command_text(size_t pos) {
  const std::u32string& l = g_input_line;
  std::u32string a = pos < l.size() ? l.substr(pos) : U"";
  size_t b = a.find_first_not_of(U' ');
  size_t e = a.find_last_not_of(U' ');
  return b == std::u32string::npos ? U"" : a.substr(b, e - b + 1);
}

void write_text(const std::u16string& s) {
  for (char16_t c : s) term_write_char(c);
}

}  // namespace

void list_in_columns(const std::vector<std::u16string>& names, bool indent) {
  size_t width = static_cast<size_t>(quad_pw());
  term_line_start();
  const size_t lead = indent ? 8 : 0;
  size_t col = 0;
  for (const auto& n : names) {
    // At least one blank after a name, even one that ends on a column.
    size_t pad = col ? 8 - col % 8 : lead;
    if (col && col + pad + n.size() > width) {
      term_write_char(13);
      col = 0;
      pad = lead;
    }
    for (size_t i = 0; i < pad; ++i) term_write_char(U' ');
    write_text(n);
    col += pad + n.size();
  }
  if (col) term_write_char(13);
}

namespace {

// The names of a class, from the first character after the command on.
void list_class(size_t pos, uint32_t cls) {
  std::u32string t = command_text(pos);
  char16_t from = t.empty() ? 0 : static_cast<char16_t>(t[0]);
  std::vector<std::u16string> names;
  for (const auto& n : names_listed({cls}, u""))
    if (!n.empty() && n[0] >= from) names.push_back(n);
  list_in_columns(names);
}

void cmd_fns(size_t pos, int) { list_class(pos, 3); }
void cmd_ops(size_t pos, int) { list_class(pos, 4); }
void cmd_vars(size_t pos, int) { list_class(pos, 2); }
void cmd_objects(size_t pos, int) { list_class(pos, 9); }
void cmd_classes(size_t pos, int) { list_class(pos, 94); }
void cmd_interfaces(size_t pos, int) { list_class(pos, 95); }
// The members of GUI or object spaces: a plain namespace has none.
void cmd_none(size_t, int) {}

void cmd_erase(size_t pos, int) {
  std::u32string t = command_text(pos);
  size_t stop = t.find(U'⌷');
  if (stop != std::u32string::npos) t.erase(stop);
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && t[i] == U' ') ++i;
    size_t j = i;
    while (j < t.size() && t[j] != U' ') ++j;
    if (j == i) break;
    std::u16string name;
    for (size_t k = i; k < j; ++k) name.push_back(t[k] > 0xFFFF ? u'\uFFFF' : static_cast<char16_t>(t[k]));
    i = j;
    Ref sym = symtab_find_text(name.data(), static_cast<uint32_t>(name.size()));
    if (!sym || name_class(sym) == NC_NONE) {
      print_text("not found ");
      write_text(name);
      term_write_char(13);
    } else if (name_class(sym) == NC_SYSVAR || symbol_is_label(sym)) {
      print_text("not erased ");
      write_text(name);
      term_write_char(13);
    } else {
      symbol_clear_value(sym);
    }
  }
}

}  // namespace

// The SI of the running level is cleared. A ⎕NA callback's run cannot clear
// the library's frames below it: it ends (EN_RESET), the callback returns 0
// to the library, and the ⎕NA call goes on with the reset once the library
// has returned (nacallback.cpp), level by level down to the session's.
void si_reset() {
  while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
  if (Ref barrier = si_top(); g_eng.run && is_pocket_ref(barrier) && si_is_run_barrier(barrier)) {
    // Below the barrier: the caller's saved slots, then what called the run.
    Ref below = frame_link(barrier);
    if (is_pocket_ref(below) && frame_class(below) == SI_RECORD && frame_code(below) == REC_SAVED_SLOTS)
      below = frame_link(below);
    if (is_pocket_ref(below) && frame_class(below) == SI_RECORD && frame_code(below) == REC_NA_FRAME)
      throw AplError{EN_RESET, 0, 0, "reset", 1};
  }
  sysw(SW_PLAIN41) = 0;
  if (g_dm_note) g_dm_note(0);
  compact(0, 1);
}

namespace {

void cmd_reset(size_t, int) {
  si_reset();
  // Typed for a suspended thread: that thread ends, the session goes back.
  if (thread_current_tid() != 0) thread_end_current();
}

void cmd_holds(size_t, int) {
  for (const std::u32string& line : threads_holds_lines()) {
    term_write(line);
    print_text("\n");
  }
}

// )SI and )SINL: every thread's function frames ()SINL with their names).
void si_line(const char32_t* t, uint32_t n) {
  term_write(std::u32string(t, n));
  term_write_char(13);
}
void cmd_si(size_t, int) { threads_si_write(si_line, false); }
void cmd_sinl(size_t, int) { threads_si_write(si_line, true); }

// )TID: the current thread; )TID n switches the session to thread n, which
// must wait at its prompt (its function suspended).
void cmd_tid(size_t pos, int) {
  std::u32string t = command_text(pos);
  const std::string me = std::to_string(thread_current_tid());
  if (t.empty()) {
    print_text(("is " + me + "\n").c_str());
    return;
  }
  int32_t n = -1;
  if (t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    n = 0;
    for (char32_t c : t) n = n * 10 + static_cast<int32_t>(c - U'0');
  }
  const int32_t was = n < 0 ? -1 : thread_session_switch(n);
  if (was < 0)
    print_text(("Can't switch, this thread is " + me + "\n").c_str());
  else if (n != was)
    print_text(("was " + std::to_string(was) + "\n").c_str());
}

}  // namespace

[[gnu::cold]] void syscmds_install() {
  g_syscmd_handlers[SC_FNS] = cmd_fns;
  g_syscmd_handlers[SC_SI] = cmd_si;
  g_syscmd_handlers[SC_SINL] = cmd_sinl;
  g_syscmd_handlers[SC_OPS] = cmd_ops;
  g_syscmd_handlers[SC_VARS] = cmd_vars;
  g_syscmd_handlers[SC_OBS] = cmd_objects;
  g_syscmd_handlers[SC_OBJECTS] = cmd_objects;
  g_syscmd_handlers[SC_CLASSES] = cmd_classes;
  g_syscmd_handlers[SC_INTERFACES] = cmd_interfaces;
  g_syscmd_handlers[SC_PROPS] = cmd_none;
  g_syscmd_handlers[SC_METHODS] = cmd_none;
  g_syscmd_handlers[SC_EVENTS] = cmd_none;
  g_syscmd_handlers[SC_ERASE] = cmd_erase;
  g_syscmd_handlers[SC_RESET] = cmd_reset;
  g_syscmd_handlers[SC_SIC] = cmd_reset;
  g_syscmd_handlers[SC_HOLDS] = cmd_holds;
  g_syscmd_handlers[SC_TID] = cmd_tid;
}

}  // namespace tv
