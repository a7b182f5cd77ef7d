// The exchange formats of shared variables and of the clipboard link, in
// order of preference (the order in which a partner is offered them and in
// which the clipboard is read). Each row writes a value as bytes and reads
// bytes back into a value; every reader checks the bytes before it places
// anything.
#pragma once
#include <string>

#include "ws/ws.h"

namespace tv::net::xfmt {

enum Row : int {
  ROW_TARVOK2011 = 0,  // an 8-byte header (0, the architecture code), then the serialised form
  ROW_TARVOK = 1,      // the serialised form of this machine alone
  ROW_WK3 = 2,         // worksheet records: one cell a record
  ROW_XLTABLE = 3,     // the spreadsheet's table records
  ROW_XMLSS = 4,       // "Xml Spreadsheet", read only
  ROW_UNICODETEXT = 5, // UTF-16 text: TAB between cells, CR LF after rows, a NUL at the end
  ROW_TEXT = 6,        // the same text in 8-bit characters
  ROW_COUNT = 7,
};

// The row's name as partners and the clipboard know it.
const char* row_name(int row);
// Whether the row has a writer (every row but "Xml Spreadsheet").
bool row_writable(int row);

// The value in the slot written in the row's form. An APL error when the
// value cannot be written in it.
std::string write(int row, Ref slot);

// The bytes read in the row's form: a new reference. An APL error when the
// bytes are not acceptable (nothing is written outside the result).
Ref read(int row, const std::string& bytes);

}  // namespace tv::net::xfmt
