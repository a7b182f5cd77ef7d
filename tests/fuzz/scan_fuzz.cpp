// Random bytes, read as UTF-8, through the tokeniser and the detokeniser.
// Besides crashes and sanitizer reports it checks that the written text of
// a line without error tokens is a fixed point: scanned again, it is written
// back unchanged. (Text kept in error tokens is written as it was, and its
// neighbours' spacing may then read differently: no promise is made there.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "fndef/dscan.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "base/syserror.h"
#include "support/line_feed.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "ws/ws.h"

namespace {

using namespace tv;

// Scans text (wchar32) and returns its written text; false when the scan
// refused the line or signalled.
bool round(const std::u32string& text, std::u32string& written, bool& clean) {
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(text.size()));
  for (size_t k = 0; k < text.size(); ++k) pocket_data_as<char32_t>(v)[k] = text[k];
  slot_set(sys_slot(SLOT_RIGHT), v);
  linelist_new();
  int r;
  try {
    r = scan(nullptr, nullptr);
  } catch (const AplError&) {
    r = -1;  // LIMIT ERROR and WS FULL are fair outcomes
  }
  slot_release(sys_slot(SLOT_RIGHT));
  if (r != SCAN_OK) return false;
  Ref line = slot_pocket(sys_slot(SLOT_FIRST));
  written = dscan_text(line);
  std::vector<Token> toks;
  std::vector<uint8_t> bytes(tl_tokens(line), tl_tokens(line) + tl_token_count(line));
  tl_split(bytes.data(), static_cast<uint32_t>(bytes.size()), toks);
  clean = true;
  for (const Token& t : toks)
    if (t.code == TK_ERR) clean = false;
  slot_release(sys_slot(SLOT_FIRST));
  return true;
}

int g_runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_runs++ % 512 == 0) {
    g_syserror_trapped = 0;
    g_maxws = 16ull << 20;
    ws_install();
    ws_clear_init();  // names pile up in the symbol table otherwise
  }
  if (size > 4096) return 0;
  std::u32string text = tv::test::decode_utf8_bytes(data, size);
  std::u32string once, twice;
  bool clean = false, clean2 = false;
  if (!round(text, once, clean)) return 0;
  if (!round(once, twice, clean2)) abort();
  if (clean && once != twice) {
    std::fprintf(stderr, "written text is not a fixed point:\n");
    for (const std::u32string* t : {&text, &once, &twice}) {
      for (char32_t c : *t) std::fprintf(stderr, c < 0x80 && c >= 0x20 ? "%c" : "<%X>", unsigned(c));
      std::fprintf(stderr, "\n");
    }
    abort();
  }
  linelist_free();
  return 0;
}
