// Bytes from a partner or the clipboard through the reader of every
// exchange format; what reads is written back in every form that holds it
// and read again. An APL error is an answer; a fault or an inconsistent
// workspace is not.
//
// Input: the first byte picks the row; the rest are the bytes. When the
// first byte's high bit is set, the bytes follow a good header of the row
// (a Wk3 beginning-of-file record, an XlTable tdtTable record), so the
// fuzzer reaches the cell records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "fuzz_support.h"
#include "net/xfmt.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  using namespace tv::net::xfmt;
  fuzz::interpreter_once();
  if (size == 0) return 0;
  int row = data[0] % ROW_COUNT;
  std::string bytes;
  if (data[0] & 0x80) {
    if (row == ROW_WK3) {
      static const uint8_t bof[30] = {0, 0, 26, 0, 0, 0x10, 4, 0, 0, 0, 0, 0, 3, 0, 1, 4, 0, 0, 0, 0, 1, 2};
      bytes.assign(reinterpret_cast<const char*>(bof), sizeof bof);
    } else if (row == ROW_XLTABLE) {
      static const uint8_t table[8] = {16, 0, 4, 0, 3, 0, 5, 0};
      bytes.assign(reinterpret_cast<const char*>(table), sizeof table);
    }
  }
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  ws_clear_init();
  {
    LocalRoots r(1);
    try {
      r.set(0, read(row, bytes));
      for (int k = 0; k < ROW_COUNT; ++k) {
        if (!row_writable(k)) continue;
        try {
          std::string again = write(k, r.slot(0));
          LocalRoots back(1);
          back.set(0, read(k, again));
        } catch (const AplError&) {
        }
      }
    } catch (const AplError&) {
    }
  }
  slot_release(sys_slot(SLOT_RESULT));
  ws_check(1);
  return 0;
}
