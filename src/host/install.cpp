#include "engine/runnow.h"
#include "engine/siquery.h"
#include "engine/trap.h"
#include "host/install.h"
#include "engine/aplmon.h"
#include "host/profile.h"
#include "devtools/ide_channel.h"

#include "engine/engine.h"
#include "engine/ns.h"
#include "extern/extern.h"
#include "files/native.h"
#include "engine/selassi.h"
#include "editor/edit.h"
#include "screen/sm.h"
#include "struct/index.h"
#include "ws/accessor.h"
#include "fndef/deffn.h"
#include "fndef/idiom.h"
#include "fndef/tokenise.h"
#include "fndef/compile.h"
#include "fndef/scan.h"
#include "files/files.h"
#include "files/xvar.h"
#include "format/display.h"
#include "format/entries.h"
#include "com/com.h"
#include "devtools/eventlog.h"
#include "gui/gui.h"
#include "net/net.h"
#include "net/sv.h"
#include "numeric/numeric.h"
#include "ops/dispatch.h"
#include "ops/key.h"
#include "persist/commands.h"
#include "scalar/random.h"
#include "scalar/scalar.h"
#include "search/search.h"
#include "base/keyq.h"
#include "base/keydecode.h"
#include "engine/events.h"
#include "session/lineedit.h"
#include "session/caption.h"
#include "session/nabla.h"
#include "session/turnaround.h"
#include "session/session.h"
#include "session/syscmd.h"
#include "sort/grade.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/ibeamx.h"
#include "sysfn/lineattrs.h"
#include "sysfn/names.h"
#include "sysfn/quadxt.h"
#include "sysfn/niladic.h"
#include "sysfn/syscmds.h"
#include "sysfn/yywindow.h"
#include "sysfn/dmx.h"
#include "sysfn/errfns.h"
#include "oo/oo.h"
#include "struct/assign.h"
#include "struct/structural.h"
#include "sysfn/sysvars.h"
#include "sysfn/vfi.h"
#include "text/compress.h"
#include "text/json.h"
#include "text/regex.h"
#include "text/xml.h"
#include "threads/isolate.h"
#include "threads/parallel.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "text/serial.h"
#include "dotnet/dotnet.h"
#include "host/hostarrays.h"
#include "ws/util.h"

namespace tv {

// The services the engine calls. The operator dispatcher is there from the
// start (constant data: no static initialiser, so no order between
// translation units); the others are installed by install_subsystems.
constexpr EngineServices initial_services() {
  EngineServices s{};
  s.operator_dispatch = op_dispatch;
  s.item_loop_step = item_loop_step;
  s.item_value_takes = item_value_takes;
  s.item_number_step = each_number_step;
  return s;
}
constinit EngineServices g_services = initial_services();


namespace {

// The session's display: results to the result stream, ⍞ output and error
// lines to the terminal stream. A line feed inside the text goes on on the
// next line under the column it reached; a carriage return or next-line
// (133) goes on at the first column. Blanks wait until a character follows
// them, so no line ends in blanks the value did not hold.
void display_line(void*, int stream, const char32_t* text, size_t n, bool line_break) {
  auto put = stream == 1 ? result_write_char : term_write_char;
  size_t column = 0, pending = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c == 10 || c == 13 || c == 133) {
      put(13);
      if (c != 10) column = 0;
      pending = column;
      continue;
    }
    for (; pending; --pending) put(' ');
    put(c);
    ++column;
  }
  for (; pending && !line_break; --pending) put(' ');
  if (line_break) put(13);
}

// An interrupt while a value is shown stops its output: "..." once. A weak
// interrupt is spent there (execution goes on); a strong one stays pending,
// so the running code stops too.
bool display_interrupted(void*) { return g_interrupt_pending != 0; }

void show_display(int mode, const DisplayOptions& o) {
  if (display_value(mode, o) != DISPLAY_INTERRUPTED) return;
  if (!g_strong_interrupt) signals_reset();
  term_write(U"...");
  term_write_char(13);
}

void session_display(Ref v, int mode) {
  static const DisplayOutput out{nullptr, display_line, display_interrupted, nullptr};
  DisplayOptions o;
  o.pp = static_cast<int>(quad_pp());
  o.pw = static_cast<int>(quad_pw());
  o.output = &out;
  Ref right = sys_slot(SLOT_RIGHT);
  if (slot_pocket(right) == v) {
    show_display(mode, o);
    return;
  }
  // The display reads the right slot: lend it the value.
  LocalRoots keep(1);
  keep.set(0, slot_pocket(right));
  slot_pocket(right) = 0;
  pocket_ref(v);
  slot_set(right, v);
  show_display(mode, o);
  slot_set(right, keep.take(0));
}

}  // namespace

// Every subsystem's install function is cold: each runs once, and the
// linker keeps cold code together, so start-up touches a few pages of it
// rather than one in each subsystem's code.
void install_subsystems() {
  static bool done = false;
  if (done) return;
  done = true;
  engine_error_install();
  ws_install();
  sysfn_tables_install();
  sysvars_install();
  ibeam_install();
  ibeamx_install();
  scalar_tables_init();
  numeric_install();
  random_install();
  threads_install();
  struct_install();
  special_install();
  g_serial_special_force = special_force_value;
  g_special_owners[SPECIAL_DMX_PROPERTY].fetch = dmx_special_fetch;
  search_install();
  key_install();
  sort_install();
  execute_install();
  g_services.assign = prim_indexed_assign;
  g_bracket_index = prim_bracket_index;
  g_sort_values = sort_values;
  g_acc_stash_target = selassi_stash;
  g_services.niladic_value = niladic_value;
  scan_install();
  idiom_install();
  tokenise_install();
  compile_ibeam_install();
  session_writers_install();
  g_display_value = session_display;
  g_session_queue_line = session_queue_next;
  g_around_input = [] { run_event_hooks(EV_AROUND_IO); };
  g_alt_key = line_editor_alt_key;
  g_sysvar_owners.quote_quad_out = quote_quad_output;
  g_services.quote_quad_input = quote_quad_input;
  sysfn_install(u"EM", quadem, nullptr);
  sysfn_install(u"NC", quadnc, nullptr);
  sysfn_install(u"EX", quadex, nullptr);
  profile_install();
  aplmon_install();
  sysfn_install(u"NL", quadnl, quadnl);
  sysfn_install(u"SIZE", quadsize, nullptr);
  sysfn_install(u"REFS", quadrefs, nullptr);
  sysfn_install(u"DL", quaddl, nullptr);
  niladic_start_clocks();
  syscmds_install();
  read_yy_window();
  lineattrs_install();
  sysfn_install(u"SHADOW", quadshadow, nullptr);
  sysfn_install(u"SIGNAL", quadsignal, quadsignal);
  sysfn_install(u"UCS", quaducs, quaducs);
  format_install();
  sysfn_install(u"VFI", quadvfi, quadvfi);
  sysfn_install(u"XML", quadxml, quadxml);
  json_install();
  regex_install();
  compress_install();
  fndef_install();
  nabla_install();
  nsfns_install();
  syscmd_space_install();
  trap_install();
  runnow_install();
  oo_install();
  extern_install();
  sysfn_install(u"STATE", quadstate, nullptr);
  g_niladic_owners[22] = quadlc;
  g_niladic_owners[36] = quadsi;
  g_niladic_owners[37] = quadstack;
  g_niladic_owners[40] = quadnsi;
  g_niladic_owners[52] = quadrsi;
  g_niladic_owners[43] = quadxsi;
  persist_install();
  native_files_install();
  component_files_install();
  xvar_install();
  quadxt_install();
  gui::gui_install();
  devtools::devtools_install();
  dotnet::dotnet_install();
  host_metadata_install();
  net::net_install();
  net::sv::sv_install();
  editor::editor_install();
  caption_install();
  turnaround_install();
  sm::quadsm_install();
  ide::ide_install();
  isolates_install();
  // After the owners of GUI types: it passes their methods on.
  com::com_install();
}

}  // namespace tv
