// The exchange formats of shared variables and the clipboard: the bytes
// written for known values, what known bytes read as, random arrays through
// every row that can hold them, and hostile streams refused with nothing
// written outside the result.
#include <random>
#include <string>
#include <vector>

#include "net/xfmt.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"
#include "ws/constants.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using namespace tv::net::xfmt;

class XfmtTest : public EngineLinesTest {
 protected:
  Ref symbol(const char16_t* name) { return symtab_lookup_utf16(name, symbol_create); }
  // The bytes of the value of the APL expression in the row's form; "ERROR n"
  // when writing signals n.
  std::string written(int row, const char32_t* expr) {
    run({std::u32string(U"V←") + expr});
    LocalRoots r(1);
    r.set(0, W(symbol(u"V"), 5));
    pocket_ref(r.get(0));
    std::string out;
    int en = error_of([&] { out = write(row, r.slot(0)); });
    return en ? "ERROR " + std::to_string(en) : out;
  }
  // The bytes read in the row's form into R: 0, or the error's number.
  int read_into_r(int row, const std::string& bytes) {
    Ref v = 0;
    int en = error_of([&] { v = read(row, bytes); });
    if (en) return en;
    Ref sym = symbol(u"R");
    Ref old = W(sym, 5);
    W(sym, 5) = v;
    W(sym, 2) = (W(sym, 2) & ~SYM_CLASS_MASK) | 2u << 12;
    pocket_release(old);
    return 0;
  }
  // What an APL expression shows (its first line).
  std::string shows(const char32_t* expr) {
    engine_lines_shown().clear();
    run({expr});
    return engine_lines_shown().empty() ? "" : engine_lines_shown()[0];
  }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}
std::string le16(uint32_t v) { return bytes({int(v & 0xFF), int(v >> 8)}); }
std::string record(uint32_t type, const std::string& body) { return le16(type) + le16(body.size()) + body; }

TEST_F(XfmtTest, TextWritten) {
  struct Case {
    int row;
    const char32_t* expr;
    std::string want;
  } cases[] = {
      {ROW_TEXT, U"2 2⍴1 2 3 4", std::string("1\t2\r\n3\t4\r\n\0", 11)},
      {ROW_TEXT, U"'abc'", std::string("abc\0", 4)},
      {ROW_TEXT, U"¯2.5", std::string("-2.5\0", 5)},
      {ROW_TEXT, U"0.1 1E30 1E¯7", std::string("0.1\t1E30\t1E-7\r\n\0", 16)},
      {ROW_TEXT, U"'ab' 'cd'", std::string("ab\r\ncd\r\n\0", 9)},
      {ROW_TEXT, U"2 2⍴'ab' 1 'c' 2J¯1", std::string("ab\t1\r\nc\t2J-1\r\n\0", 15)},
      {ROW_TEXT, U"2 2⍴'abcd'", std::string("ab\r\ncd\r\n\0", 9)},
      {ROW_UNICODETEXT, U"'é⍺'", bytes({0xE9, 0, 0x7A, 0x23, 0, 0})},
      {ROW_TEXT, U"'⍺'", "ERROR 11"},
      {ROW_TEXT, U"2 2 2⍴1", "ERROR 4"},
      {ROW_TEXT, U"⊂⊂1 2", "ERROR 11"},
      {ROW_TEXT, U"1 (2 3)", "ERROR 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.row, c.expr), c.want) << utf8_string(c.expr);
}

// Text (and the spreadsheet XML, read only).
TEST_F(XfmtTest, TextRead) {
  struct Case {
    int row;
    std::string in;
    const char32_t* same_as;
  } cases[] = {
      {ROW_TEXT, "1\tabc\r\n2", U"2 2⍴1 'abc' 2 ''"},
      {ROW_TEXT, "1\r\n2", U"1 2"},
      {ROW_TEXT, "abc", U"'abc'"},
      {ROW_TEXT, std::string("1\t2\r\n3\t4\r\n\0junk", 15), U"2 2⍴1 2 3 4"},
      {ROW_TEXT, "1\t2\r\n3", U"2 2⍴1 2 3 0"},
      {ROW_TEXT, "-1.5E2\t2J3", U"1 2⍴¯150 2J3"},
      {ROW_TEXT, " 1\r\nxy\r\n", U"' 1' 'xy'"},
      {ROW_TEXT, "", U"''"},
      {ROW_TEXT, "1E9999", U"'1E9999'"},
      {ROW_UNICODETEXT, bytes({0x3D, 0xD8, 0x00, 0xDE, 0x09, 0, 0x35, 0, 0, 0}), U"1 2⍴(⎕UCS 128512) 5"},
      {ROW_XMLSS,
       "<Workbook><Worksheet><Table ss:ExpandedColumnCount=\"2\" ss:ExpandedRowCount=\"1\"><Row><Cell><Data "
       "ss:Type=\"Number\">1.5</Data></Cell><Cell><Data ss:Type=\"String\">ab</Data></Cell></Row></Table>"
       "</Worksheet></Workbook>",
       U"1 2⍴1.5 'ab'"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(read_into_r(c.row, c.in), 0) << c.in;
    EXPECT_EQ(shows((U"R≡" + std::u32string(c.same_as)).c_str()), "1") << c.in;
  }
  // Past the double range: a decimal number.
  ASSERT_EQ(read_into_r(ROW_TEXT, "1E400\t2"), 0);
  EXPECT_EQ(shows(U"⎕DR R"), "1287");
}

TEST_F(XfmtTest, XlTable) {
  EXPECT_EQ(written(ROW_XLTABLE, U"70000 1⍴0"), "ERROR 10");
  EXPECT_EQ(written(ROW_XLTABLE, U"(300⍴'a') 1"), "ERROR 5");
  EXPECT_EQ(written(ROW_XLTABLE, U"1 2 3"), record(16, le16(1) + le16(3)) + record(1, [] {
              std::string s;
              for (double d : {1.0, 2.0, 3.0}) s.append(reinterpret_cast<const char*>(&d), 8);
              return s;
            }()));
  // 40000 characters: two string records, each within the 16-bit size.
  std::string big = written(ROW_XLTABLE, U"40000⍴'abcdefg'");
  ASSERT_EQ(big.size(), 8u + 4 + 2 * 32767 + 4 + 2 * (40000 - 32767));
  EXPECT_EQ(big.substr(8, 4), le16(2) + le16(2 * 32767));
  ASSERT_EQ(read_into_r(ROW_XLTABLE, big), 0);
  EXPECT_EQ(shows(U"R≡1 40000⍴'abcdefg'"), "1");
  EXPECT_EQ(written(ROW_XLTABLE, U"'a' 'bc'"), record(16, le16(1) + le16(2)) + record(2, "\x01" "a") + record(2, "\x02" "bc"));

  struct Case {
    std::string in;
    const char32_t* same_as;
  } reads[] = {
      {record(16, le16(1) + le16(1)) + record(6, le16(65535)), U"1 1⍴65535"},
      {record(16, le16(2) + le16(2)) + record(3, le16(7) + le16(0)) + record(5, le16(1)) + record(2, "\x02hi"),
       U"2 2⍴1 0 ⍬ 'hi'"},
      {record(16, le16(1) + le16(2)) + record(4, le16(42) + le16(7)), U"1 2⍴(1 4⍴'#N/A')(1 6⍴'#DIV/0')"},
      {record(16, le16(1) + le16(2)) + record(6, le16(1)), U"1 2⍴1 ⍬"},
  };
  for (const Case& c : reads) {
    ASSERT_EQ(read_into_r(ROW_XLTABLE, c.in), 0);
    EXPECT_EQ(shows((U"R≡" + std::u32string(c.same_as)).c_str()), "1");
  }
}

TEST_F(XfmtTest, Wk3) {
  std::string want = record(0, le16(0x1000) + le16(4) + bytes({0, 0, 0, 0}) + bytes({0, 0, 0, 2}) + le16(0) +
                                   le16(0) + bytes({1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (int c = 0; c < 3; ++c) {
    long double x = c + 1;
    char ten[sizeof x];
    std::memcpy(ten, &x, sizeof x);
    want += record(23, bytes({0, 0, 0, c}) + std::string(ten, 10));
  }
  want += record(1, "");
  EXPECT_EQ(written(ROW_WK3, U"1 2 3"), want);
  ASSERT_EQ(read_into_r(ROW_WK3, want), 0);
  EXPECT_EQ(shows(U"R≡1 3⍴1 2 3"), "1");

  std::string bof = want.substr(0, 8) + bytes({0, 0, 0, 0, 0, 0, 0, 2}) + want.substr(16, 14);
  struct Case {
    std::string cells;
    const char32_t* same_as;
  } reads[] = {
      {record(24, bytes({0, 0, 0, 0}) + le16(0x31)) + record(24, bytes({0, 0, 0, 1}) + le16(8)) +
           record(24, bytes({0, 0, 0, 2}) + le16(0xFFF5)),
       U"1 3⍴15000 4 ¯0.05"},
      {record(22, bytes({0, 0, 0, 1}) + "'a\x01\x05" "b" + bytes({3, 'x'}) + bytes({0})), U"1 3⍴⍬ ('a',(⎕UCS 5),'b',⎕UCS 127) ⍬"},
      {record(20, bytes({0, 0, 0, 0})) + record(21, bytes({0, 0, 0, 2})) + record(99, "ignored"), U"1 3⍴'#ERR!' ⍬ '#NA!'"},
  };
  for (const Case& c : reads) {
    ASSERT_EQ(read_into_r(ROW_WK3, bof + c.cells + record(1, "")), 0);
    EXPECT_EQ(shows((U"R≡" + std::u32string(c.same_as)).c_str()), "1");
  }
  // A position no record filled holds the shared empty vector itself.
  ASSERT_EQ(read_into_r(ROW_WK3, bof + record(24, bytes({0, 0, 0, 1}) + le16(8)) + record(1, "")), 0);
  Ref r = W(symbol(u"R"), 5);
  ASSERT_EQ(pocket_kind(r), static_cast<uint32_t>(KIND_NESTED));
  EXPECT_EQ(W(pocket_data(r), 0), shared_empty_num());
  EXPECT_EQ(W(pocket_data(r), 2), shared_empty_num());
  struct Bad {
    const char32_t* expr;
    int en;
  } bad[] = {{U"2 2 2 2⍴1", 4}, {U"1 256⍴1", 10}, {U"⊂513⍴'a'", 5}, {U"⊂1 2", 5}, {U"⊂2 2⍴1", 4}, {U"'⍺'", 11}};
  for (const Bad& b : bad) EXPECT_EQ(written(ROW_WK3, b.expr), "ERROR " + std::to_string(b.en)) << utf8_string(b.expr);
}

// Streams a peer may send: each is refused with its error, and the
// fixture's workspace check sees nothing written outside the result.
TEST_F(XfmtTest, HostileStreamsAreRefused) {
  std::string bof = written(ROW_WK3, U"1 2 3").substr(0, 30);
  std::string xl = record(16, le16(1) + le16(2));
  struct Case {
    int row;
    std::string in;
    int en;
  } cases[] = {
      {ROW_WK3, bof + record(23, bytes({1, 0, 0, 0}) + std::string(10, '\0')), 16},  // a row outside the extent
      {ROW_WK3, bof + record(24, bytes({0, 0, 1, 0}) + le16(0)), 16},               // a sheet outside it
      {ROW_WK3, bof + record(24, bytes({0, 0, 0, 3}) + le16(0)), 16},               // a column outside it
      {ROW_WK3, bof + le16(23) + le16(14) + bytes({0, 0, 0, 0}), 16},               // a record past the data
      {ROW_WK3, bof + record(23, bytes({0, 0, 0, 0})), 16},                         // a number without its bytes
      {ROW_WK3, bof.substr(0, 20), 16},
      {ROW_WK3, record(0, std::string(24, '\0')), 16},
      {ROW_XLTABLE, xl + record(6, le16(1) + le16(2) + le16(3)), 11},  // more cells than the table
      {ROW_XLTABLE, xl + record(5, le16(3)), 11},                      // more blanks than cells
      {ROW_XLTABLE, xl + record(2, "\x05" "ab"), 11},                  // a string past its record
      {ROW_XLTABLE, xl + le16(1) + le16(8), 11},                       // a record past the data
      {ROW_XLTABLE, xl + record(1, std::string("\0\0\0\0\0\0\xf8\x7f", 8)), 11},  // a NaN
      {ROW_XLTABLE, xl + record(4, le16(3)), 16},
      {ROW_XLTABLE, xl + record(7, ""), 16},
      {ROW_XLTABLE, record(1, std::string(8, '\0')), 16},
      {ROW_TARVOK2011, std::string(12, '\x7f'), 11},
      {ROW_TARVOK, std::string(7, '\0'), 11},
  };
  for (const Case& c : cases) EXPECT_EQ(read_into_r(c.row, c.in), c.en) << c.row << " " << c.in.size();

  // Random damage to good streams: a value or an error, never a fault.
  std::mt19937 rng(66);
  std::string good[] = {written(ROW_WK3, U"2 3⍴1 'ab' 3 (⍳0) 'c' 2.5"), written(ROW_XLTABLE, U"2 3⍴1 'ab' 3 'x' 'c' 2.5")};
  for (int k = 0; k < 400; ++k) {
    std::string s = good[k % 2];
    for (int j = 0; j < 3; ++j) s[rng() % s.size()] = static_cast<char>(rng());
    if (k % 5 == 0) s.resize(rng() % s.size());
    read_into_r(k % 2 ? ROW_XLTABLE : ROW_WK3, s);
  }
}

// Random arrays through every writable row that can hold them: the
// serialised forms take any array; Wk3 and XlTable a matrix of numbers and
// texts (a one-character text reads as a character); text a numeric matrix.
TEST_F(XfmtTest, RandomArraysRoundTrip) {
  run({U"⎕RL←66"});
  const char32_t* exprs[] = {
      U"(?3 4⍴100)÷?3 4⍴7",
      U"(?2 5⍴1000)-500",
      U"3 2⍴(?6⍴1000)÷7",
      U"2 3⍴'ab' 1.25 'xyz' ¯3 'q' 1E10",
      U"4 2⍴⎕A[?8⍴26]",
  };
  for (const char32_t* e : exprs) {
    for (int row = 0; row < ROW_COUNT; ++row) {
      if (!row_writable(row)) continue;
      std::string s = written(row, e);
      bool text = row == ROW_TEXT || row == ROW_UNICODETEXT;
      // Text holds no character matrix (its rows become lines), nor texts.
      if (text && std::u32string(e).find_first_of(U"'⎕") != std::u32string::npos) continue;
      ASSERT_EQ(s.rfind("ERROR", 0), std::string::npos) << row << " " << utf8_string(e) << " " << s;
      ASSERT_EQ(read_into_r(row, s), 0) << row << " " << utf8_string(e);
      EXPECT_EQ(shows(U"R≡V"), "1") << row << " " << utf8_string(e);
    }
  }
}

}  // namespace
}  // namespace tv::test
