// The "Xml Spreadsheet" clipboard reader over bytes as a clipboard holds
// them: the matrix's shape, its cells' values and types, and the tables it
// refuses.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "support/engine_lines.h"
#include "sysfn/values.h"
#include "text/spreadsheet.h"

namespace tv {
namespace {

// Feeds hand-built workbook documents to spreadsheet_from_clipboard and inspects the matrix it
// leaves in the result slot. The fixture's read() wraps rows in a complete document and returns
// the pocket, which stays owned by the slot, so a test must not use it after releasing that slot.
// Refused documents go through a second path that turns the raised error into a number to compare.
// The cell() helper writes the markup for one cell, and the small static helpers decode single
// items of a nested result.
class SpreadsheetTest : public test::EngineLinesTest {
 protected:
  // Reads the table; the matrix is kept in the result slot.
  Ref read(const std::string& rows, const char* counts = "ss:ExpandedColumnCount=\"3\" ss:ExpandedRowCount=\"2\"") {
    std::string doc = "<?xml version=\"1.0\"?>\n<Workbook xmlns:ss=\"urn:x\">\n <Worksheet ss:Name=\"S\">\n  <Table " +
                      std::string(counts) + ">\n" + rows + "  </Table>\n </Worksheet>\n</Workbook>\n";
    spreadsheet_from_clipboard(doc.data(), doc.size());
    return slot_pocket(sys_slot(SLOT_RESULT));
  }
  int refused(const std::string& doc) {
    // An accepted document gives 0 here, so a case that is wrongly let through shows up as a
    // mismatch with its expected error number.
    int en = test::error_of([&] { spreadsheet_from_clipboard(doc.data(), doc.size()); });
    // Empties the slot even after an error, so that each refused document starts without a result
    // from the one before.
    slot_release(sys_slot(SLOT_RESULT));
    return en;
  }
  void TearDown() override {
    slot_release(sys_slot(SLOT_RESULT));
    test::EngineLinesTest::TearDown();
  }
  // Items lie in row-major order with one reference word each: in a matrix of 3 columns, row 1
  // column 0 is item 3.
  static Ref item(Ref m, uint32_t i) { return W(pocket_data(m), i); }
  static bool is_null(Ref v) { return is_pocket_ref(v) && pocket_kind(v) == KIND_SPECIAL; }
  // Widens each character to 32 bits so that one comparison serves whichever width the reader
  // stored. Types other than the two narrow ones are read as 32-bit units, so this is for
  // character pockets only.
  static std::u32string text(Ref v) {
    std::u32string s;
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      switch (pocket_etype(v)) {
        case ET_WCHAR8: s.push_back(pocket_data_as<uint8_t>(v)[i]); break;
        case ET_WCHAR16: s.push_back(pocket_data_as<char16_t>(v)[i]); break;
        default: s.push_back(pocket_data_as<char32_t>(v)[i]); break;
      }
    }
    return s;
  }
};

// The data goes into the markup as it stands, without escaping, so callers must not pass text that
// holds markup characters. The index counts from 1 and is left out when null.
std::string cell(const char* type, const char* data, const char* index = nullptr) {
  std::string c = "<Cell";
  if (index) c += std::string(" ss:Index=\"") + index + "\"";
  return c + "><Data ss:Type=\"" + type + "\">" + data + "</Data></Cell>";
}

TEST_F(SpreadsheetTest, NumbersMakeASimpleFloatMatrix) {
  Ref m = read("<Row>" + cell("Number", "1") + cell("Number", "-2.5") + cell("Number", "1.5E+20") + "</Row><Row>" +
               cell("Number", "4") + cell("Number", "5") + cell("Number", "6") + "</Row>");
  ASSERT_EQ(pocket_rank(m), 2u);
  // Words 3 and 4 of a matrix pocket hold its shape: 2 rows, then 3 columns.
  EXPECT_EQ(W(m, 3), 2u);
  EXPECT_EQ(W(m, 4), 3u);
  ASSERT_EQ(pocket_etype(m), ET_FLOAT64);
  const double* d = pocket_data_as<double>(m);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], -2.5);
  EXPECT_EQ(d[2], 1.5e20);
  EXPECT_EQ(d[5], 6);
}

TEST_F(SpreadsheetTest, MixedCellsStayNestedWithTheirTypes) {
  Ref m = read("<Row>" + cell("String", "héllo") + cell("Boolean", "1") + cell("Boolean", "true") + "</Row><Row>" +
               cell("DateTime", "2015-03-01T12:30:45.500") + cell("Error", "#N/A") + cell("Currency", "3") + "</Row>");
  ASSERT_EQ(pocket_etype(m), ET_NESTED);
  EXPECT_EQ(text(item(m, 0)), U"héllo");
  // Starts at a value neither Boolean can give, so a read that leaves x alone cannot pass.
  double x = -1;
  ASSERT_TRUE(number_at(item(m, 1), 0, x));
  EXPECT_EQ(x, 1);
  ASSERT_TRUE(number_at(item(m, 2), 0, x));
  // Of the two Boolean texts, 1 reads as 1 but the word true reads as 0.
  EXPECT_EQ(x, 0);
  Ref date = item(m, 3);
  ASSERT_EQ(pocket_count(date), 7u);
  // A date becomes seven numbers, year to millisecond; the fraction .500 arrives as 500
  // milliseconds.
  const double want[7] = {2015, 3, 1, 12, 30, 45, 500};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(pocket_data_as<double>(date)[i], want[i]) << i;
  EXPECT_EQ(text(item(m, 4)), U"#N/A");
  EXPECT_TRUE(is_null(item(m, 5)));  // a type the reader does not know
}

TEST_F(SpreadsheetTest, IndexedRowsAndCellsLeaveNullsBetween) {
  g_debug_flags = 0x20;  // every allocation moves every block
  Ref m = read("<Row>" + cell("Number", "1") + "</Row><Row ss:Index=\"5\">" + cell("Number", "9", "3") +
                   cell("Number", "8") + "</Row>",
               "ss:ExpandedColumnCount=\"4\" ss:ExpandedRowCount=\"5\"");
  ASSERT_EQ(pocket_etype(m), ET_NESTED);
  ASSERT_EQ(pocket_count(m), 20u);
  // Item 0 is the single cell of row 1. Row 5 begins at item 4×4 = 16, and its cell with index 3
  // lands on 16 + 2 = 18, so items 1 to 17 were not given and must be nulls. The next cell has no
  // index and follows on at 19.
  for (uint32_t i = 1; i < 18; ++i) EXPECT_TRUE(is_null(item(m, i))) << i;
  double x = 0;
  ASSERT_TRUE(number_at(item(m, 18), 0, x));
  EXPECT_EQ(x, 9);
  ASSERT_TRUE(number_at(item(m, 19), 0, x));
  EXPECT_EQ(x, 8);
}

TEST_F(SpreadsheetTest, ALaterDataReplacesTheCellAndAnEmptyTableHasANullPrototype) {
  Ref m = read("<Row><Cell><Data ss:Type=\"Number\">1</Data><Data ss:Type=\"String\">x</Data></Cell></Row>",
               "ss:ExpandedColumnCount=\"1\" ss:ExpandedRowCount=\"1\"");
  EXPECT_EQ(text(item(m, 0)), U"x");
  // Drops the first matrix before the second read fills the same slot; m is stale from here until
  // it is assigned again.
  slot_release(sys_slot(SLOT_RESULT));
  m = read("", "ss:ExpandedColumnCount=\"0\" ss:ExpandedRowCount=\"3\"");
  EXPECT_EQ(pocket_count(m), 0u);
  // Zero columns by 3 rows holds no elements, yet the pocket still keeps one item at position 0 as
  // its prototype.
  EXPECT_TRUE(is_null(item(m, 0)));
}

TEST_F(SpreadsheetTest, MalformedTablesAreRefused) {
  const std::string counts = "ss:ExpandedColumnCount=\"2\" ss:ExpandedRowCount=\"2\"";
  auto doc = [&](const std::string& body) { return "<Workbook><Worksheet>" + body + "</Worksheet></Workbook>"; };
  // Supplies a table of 2 rows by 2 columns, so index 3 is the first one outside it in either
  // direction.
  auto table = [&](const std::string& rows) { return doc("<Table " + counts + ">" + rows + "</Table>"); };
  struct Case {
    std::string text;
    int en;
  };
  // Index 0 is refused because indexes count from 1. The number of 300 digits is refused although
  // its value, about 1.1e299, would fit a double, and the date has eight parts where seven are the
  // most a date yields.
  const Case cases[] = {
      {doc("<Table " + counts + "/><Table " + counts + "/>"), EN_DOMAIN},
      {"<Workbook><Worksheet/><Worksheet/></Workbook>", EN_DOMAIN},
      {doc("<Table ss:ExpandedRowCount=\"2\"/>"), EN_DOMAIN},
      {table("<Row><Cell><Data>1</Data></Cell></Row>"), EN_DOMAIN},
      {table("<Row>" + cell("Number", "1", "3") + "</Row>"), EN_DOMAIN},       // past the columns
      {table("<Row ss:Index=\"3\">" + cell("Number", "1") + "</Row>"), EN_DOMAIN},  // past the rows
      {table("<Row>" + cell("Number", "1", "0") + "</Row>"), EN_DOMAIN},
      {table(cell("Number", "1")), EN_DOMAIN},                                   // a cell before any row
      {table("<Row>" + cell("Number", "1x") + "</Row>"), EN_DOMAIN},
      {table("<Row>" + cell("Number", std::string(300, '1').c_str()) + "</Row>"), EN_DOMAIN},
      {table("<Row>" + cell("DateTime", "1-2-3-4-5-6-7-8") + "</Row>"), EN_DOMAIN},
      {"<Workbook>\xC0\x80</Workbook>", EN_DOMAIN},  // not UTF-8
      {"<Workbook><Table>", EN_DOMAIN},              // not well-formed XML
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.text), c.en) << c.text;
}

}  // namespace
}  // namespace tv
