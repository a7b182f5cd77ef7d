// Random bytes as a component file: it is tied, every component read, a
// component appended, replaced and dropped, the file copied (as arrays and
// byte for byte), compacted, given checksums, read and written as the file
// of an external variable, and checked. Every step ends
// in an APL error or a result; a crash, a hang, a sanitizer report or a
// failed workspace check is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "engine/state.h"
#include "files/cfile.h"
#include "fuzz_support.h"
#include "support/line_feed.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/ws.h"

namespace {

using namespace tv;

tv::test::LineFeed g_feed;
bool read_line(bool) { return g_feed.read(); }
void show_value() {}
void report_error(int, bool) {}

std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  static const std::string path = fuzz::temp_path("cfile_fuzz", "TCF");
  static const std::string copy = fuzz::temp_path("cfile_fuzz_copy", "TCF");
  g_debug_flags = 0;
  ws_clear_init();
  std::remove(copy.c_str());
  if (!fuzz::write_file(path, data, size)) return 0;
  const std::u32string f = U"'" + u32(path) + U"'", c = U"'" + u32(copy) + U"'";
  g_feed = {};
  g_feed.token_budget = 200000;
  g_feed.lines = {
      f + U" ⎕FTIE 1",
      U"⎕FSIZE 1",
      U"{}{0::0 ⋄ ⎕FREAD 1 ⍵}¨{(⍵[1]-1)+⍳0⌈(⍵[2]-⍵[1])⌊64}2↑⎕FSIZE 1",
      U"{}(⍳5) ⎕FAPPEND 1",
      U"{}(⊂'r') ⎕FREPLACE 1,1⌷⎕FSIZE 1",
      U"{}⎕FDROP 1 1",
      U"{}⎕FDROP 1 ¯1",
      c + U" ⎕FCOPY 1",
      U"⎕FUNTIE 2 ⋄ ⎕FERASE∘2¨⊂" + c,
      c + U" (⎕FCOPY⍠'RawMode' 1) 1",
      U"⎕FUNTIE 2",
      U"{}⎕FRESIZE 1",
      U"{}('C' 1)('J' 1) ⎕FPROPS 1",
      U"{}{0::0 ⋄ ⎕FREAD 1 ⍵}¨{(⍵[1]-1)+⍳0⌈(⍵[2]-⍵[1])⌊64}2↑⎕FSIZE 1",
      U"⎕FUNTIE ⎕FNUMS",
      f + U" ⎕XT 'xv'",
      U"{0::0 ⋄ ≢xv}0",
      U"{0::0 ⋄ ≢2⊃xv}0",
      U"{0::0 ⋄ xv[1]←⊂'new'}0",
      U"⎕EX 'xv'",
      U"⎕FCHK " + f,
      U"'repair' ⎕FCHK " + f,
  };
  g_services.read_line = read_line;
  g_services.session_input = nullptr;
  g_services.show_value = show_value;
  g_services.report_error = report_error;
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  cfile::untie_all();
  ws_check(1);
  std::remove(path.c_str());
  std::remove(copy.c_str());
  return 0;
}
