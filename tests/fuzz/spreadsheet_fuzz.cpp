// Random bytes as the clipboard's "Xml Spreadsheet" data, most of them shaped
// like a spreadsheet table: the reader must refuse what it cannot read with
// an APL error and leave a consistent workspace either way.
//
// Input: the bytes themselves when the first is odd; otherwise each byte
// picks a piece of spreadsheet markup, so the fuzzer reaches the cells.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "fuzz_support.h"
#include "text/spreadsheet.h"
#include "ws/pockutil.h"

namespace {

const char* const kPieces[] = {
    "<Workbook>", "</Workbook>", "<Worksheet>", "</Worksheet>", "<Table ss:ExpandedColumnCount=\"3\" ss:ExpandedRowCount=\"2\">",
    "</Table>", "<Row>", "</Row>", "<Row ss:Index=\"2\">", "<Cell>", "</Cell>", "<Cell ss:Index=\"3\">",
    "<Data ss:Type=\"Number\">", "<Data ss:Type=\"String\">", "<Data ss:Type=\"DateTime\">", "<Data ss:Type=\"Boolean\">",
    "<Data ss:Type=\"Error\">", "<Data>", "</Data>", "1", "-2.5E+3", "2015-03-01T12:30:45.5", "é", "x", " ", ":", "T",
    "<Cell ss:Index=\"0\">", "<Row ss:Index=\"99\">", "<Table ss:ExpandedColumnCount=\"0\" ss:ExpandedRowCount=\"9\">",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size == 0) return 0;
  std::string text;
  if (data[0] & 1) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    for (size_t i = 1; i < size; ++i) text += kPieces[data[i] % (sizeof kPieces / sizeof *kPieces)];
  }
  ws_clear_init();
  try {
    spreadsheet_from_clipboard(text.data(), text.size());
  } catch (const AplError&) {
  }
  slot_release(sys_slot(SLOT_RESULT));
  ws_check(1);
  return 0;
}
