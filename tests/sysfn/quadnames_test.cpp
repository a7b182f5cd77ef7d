// The ⎕-name table, its lookups and the system-function handler tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/error.h"
#include "sysfn/dispatch.h"
#include "sysfn/quadnames.h"
#include "support/ws_fixture.h"

namespace tv {
namespace {

using test::wide;

// The length is passed along, so the lookup does not rely on a terminating zero. The result is a
// row index, or -1.
int find(const std::u32string& s) { return quadname_find(s.data(), s.size()); }

// A plain search for the exact name, independent of quadname_find, so the two can be checked
// against each other. It gives -1 for an unknown name, so callers that index with the result must
// pass a name in the table.
int row_of(const char16_t* name) {
  for (uint32_t i = 0; i < QUADNAME_ROWS; ++i)
    if (std::u16string(kQuadNames[i].name) == name) return static_cast<int>(i);
  return -1;
}

// A code is unique only within its class: 12 is VARIANT among the operators and QQUOTE among the
// variables. The key therefore joins both, and 163 different keys show that no pair repeats. The
// class counts add up to the same total: 103 + 23 + 33 + 4.
TEST(QuadNames, RowsPerClassAndUniqueKeys) {
  int per_class[4] = {};
  std::set<std::u16string> names;
  std::set<uint32_t> keys;
  for (const QuadNameEntry& e : kQuadNames) {
    // These two stop the test on a bad class, since the class is used as an index just below.
    ASSERT_GE(e.cls, 0);
    ASSERT_LE(e.cls, 3);
    ++per_class[e.cls];
    names.insert(e.name);
    keys.insert(quadname_code(e) << 8 | static_cast<uint32_t>(e.cls));
    EXPECT_EQ(0u, e.code_word & ~0x7FFu) << "bits above the flags must be zero";
  }
  EXPECT_EQ(163u, quadname_count());
  EXPECT_EQ(103, per_class[QNC_FUNCTION]);
  EXPECT_EQ(23, per_class[QNC_VARIABLE]);
  EXPECT_EQ(33, per_class[QNC_NILADIC]);
  EXPECT_EQ(4, per_class[QNC_OPERATOR]);
  EXPECT_EQ(163u, names.size());
  EXPECT_EQ(163u, keys.size());
}

// Every row is found by its name (as given and in lower case) and by its
// code and class, and both ways lead back to the same row.
TEST(QuadNames, EveryRowLooksUpBothWays) {
  for (uint32_t i = 0; i < QUADNAME_ROWS; ++i) {
    const QuadNameEntry& e = kQuadNames[i];
    SCOPED_TRACE(std::string(e.name, e.name + std::char_traits<char16_t>::length(e.name)));
    // A copy at another address, so the lookup must compare characters and not pointers. The
    // buffer holds 39 characters and the zero; a longer name in the table needs a larger one.
    char16_t own[40];
    std::char_traits<char16_t>::copy(own, e.name, std::char_traits<char16_t>::length(e.name) + 1);
    QuadNameEntry by_name{own, 0, -1};
    ASSERT_TRUE(quadname_lookup(by_name));
    EXPECT_EQ(own, by_name.name) << "the caller's name pointer is kept";
    EXPECT_EQ(e.code_word, by_name.code_word);
    EXPECT_EQ(e.cls, by_name.cls);

    // A null name asks for the lookup by code and class, which fills in the table's own name
    // pointer; the comparison below is of pointers.
    QuadNameEntry by_code{nullptr, quadname_code(e), e.cls};
    ASSERT_TRUE(quadname_lookup(by_code));
    EXPECT_EQ(e.name, by_code.name);
    EXPECT_EQ(e.code_word, by_code.code_word);

    std::u32string text = wide(e.name);
    EXPECT_EQ(static_cast<int>(i), find(text));
    std::u32string lower = text;
    // Only A to Z are lowered, so a name outside ASCII stays as it is and must still be found.
    for (char32_t& c : lower)
      if (c >= U'A' && c <= U'Z') c += 32;
    EXPECT_EQ(static_cast<int>(i), find(lower));
  }
}

// A name must match a whole row: "I" is only the beginning of one and "IOX" runs past one. Folding
// raises a to z and nothing else, so the capital accented letter is found and its small form is
// not.
TEST(QuadNames, CaseRulesAndRefusals) {
  EXPECT_EQ(find(U"IO"), find(U"io"));
  EXPECT_EQ(find(U"IO"), find(U"Io"));
  EXPECT_EQ(row_of(u"\u00C1"), find(U"\u00C1"));
  EXPECT_EQ(-1, find(U"\u00E1")) << "only a-z are raised";
  EXPECT_EQ(-1, find(U""));
  EXPECT_EQ(-1, find(U"IOX"));
  EXPECT_EQ(-1, find(U"I"));
  EXPECT_EQ(-1, find(U"FOO"));
  EXPECT_EQ(-1, find(U"\U0001F600"));
  // A name that begins like a row and runs on to 32 characters.
  std::u32string longname = U"FX" + std::u32string(30, U'Z');
  EXPECT_EQ(-1, find(longname));
  EXPECT_EQ(-1, find(std::u32string(40, U'a')));
  QuadNameEntry unknown{u"Io", 0, 0};
  EXPECT_FALSE(quadname_lookup(unknown)) << "the table lookup never folds case";
}

// The class is part of the question. Code 5 is unused among functions but is PW among variables,
// and with class -1 it finds nothing.
TEST(QuadNames, ByCodeMisses) {
  for (uint32_t code : {96u, 5u, 0u, 128u, 255u}) {
    QuadNameEntry rec{nullptr, code, QNC_FUNCTION};
    EXPECT_FALSE(quadname_lookup(rec)) << code;
  }
  QuadNameEntry pw{nullptr, 5, QNC_VARIABLE};
  ASSERT_TRUE(quadname_lookup(pw));
  EXPECT_EQ(std::u16string(u"PW"), pw.name);
  QuadNameEntry no14{nullptr, 14, QNC_VARIABLE};
  EXPECT_FALSE(quadname_lookup(no14));
  QuadNameEntry negative{nullptr, 5, -1};
  EXPECT_FALSE(quadname_lookup(negative));
}

// Rows have all flags unless they are named here: two have the lexer flag alone and seven have
// none. Having no flags does not by itself stop a name from becoming a token; CATCH still does,
// and only the variables QNULL and QQUOTE are refused.
TEST(QuadNames, FlagsAndTokenising) {
  for (const QuadNameEntry& e : kQuadNames) {
    std::u16string n = e.name;
    uint32_t want = QUADNAME_ALL;
    if (n == u"WD" || n == u"\u00C1") want = QUADNAME_LEXER;
    if (n == u"CATCH" || n == u"HOLD" || n == u"MM" || n == u"QNULL" || n == u"QQUOTE" ||
        n == u"OLDDMX" || n == u"VARIANT")
      want = 0;
    EXPECT_EQ(want, quadname_flags(e)) << std::string(n.begin(), n.end());
    bool refused = e.cls == QNC_VARIABLE && (n == u"QNULL" || n == u"QQUOTE");
    EXPECT_EQ(!refused, quadname_tokenises(e));
  }
}

// The text is found by code and class together, so 12 gives two different names, and an unknown
// pair gives an empty string. Class markers must convert back to the class they came from, and a
// value that is no marker gives -1.
TEST(QuadNames, TextAndMarkers) {
  EXPECT_EQ(std::u16string(u"\u2395FX"), quadname_text(116, QNC_FUNCTION));
  EXPECT_EQ(std::u16string(u"\u2395VARIANT"), quadname_text(12, QNC_OPERATOR));
  EXPECT_EQ(std::u16string(u"\u2395QQUOTE"), quadname_text(12, QNC_VARIABLE));
  EXPECT_EQ(std::u16string(), quadname_text(96, QNC_FUNCTION));
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(c, quad_marker_class(quad_class_marker(c)));
  EXPECT_EQ(-1, quad_marker_class(64));
  EXPECT_EQ(249u, quad_op_code(quadname_code(kQuadNames[find(U"R")])));
}

// Function codes map one to one onto the tokens 112 to 215, leaving 143.
TEST(QuadNames, FunctionTokensCoverTheTable) {
  std::set<uint32_t> tokens;
  for (const QuadNameEntry& e : kQuadNames)
    if (e.cls == QNC_FUNCTION) tokens.insert(quad_fn_token(quadname_code(e)));
  // The range 112 to 215 has 104 values for 103 functions, so with both ends used exactly one is
  // free, and it must be the unnamed token.
  EXPECT_EQ(103u, tokens.size());
  EXPECT_EQ(112u, *tokens.begin());
  EXPECT_EQ(215u, *tokens.rbegin());
  EXPECT_EQ(0u, tokens.count(SYSFN_TOKEN_UNNAMED));
}

// What a handler signalled; two zeros mean that it returned normally.
struct Signalled {
  int en, msgno;
};
// The handler's return value is dropped, as only the signal matters here.
Signalled run(SysfnHandler h) {
  try {
    h();
  } catch (const AplError& e) {
    return {e.en, e.msgno};
  }
  return {0, 0};
}
// For functions only, since the token is worked out from a function code.
uint32_t token_of(const char16_t* name) {
  return quad_fn_token(quadname_code(kQuadNames[row_of(name)]));
}

// A valence the function does not have gives SYNTAX ERROR with a message saying which argument is
// wrong; one that it has, but with no handler yet, gives NONCE ERROR. So FTIE without a left
// argument is refused, and with one it is only not available. WD gives a bare SYNTAX ERROR both
// ways, and MM is refused both ways.
TEST(SysfnDispatch, StubsSignalByValence) {
  struct Case {
    const char16_t* name;
    bool dyadic;
    int en, msgno;
  } cases[] = {
      {u"HOLD", false, EN_NONCE, 0},           {u"HOLD", true, EN_NONCE, 0},
      {u"WD", false, EN_SYNTAX, 0},            {u"WD", true, EN_SYNTAX, 0},
      {u"FTIE", false, EN_SYNTAX, MSG_NEEDS_LEFT},
      {u"EX", true, EN_SYNTAX, MSG_NO_LEFT},   {u"CATCH", false, EN_SYNTAX, MSG_NEEDS_LEFT},
      {u"CATCH", true, EN_NONCE, 0},           {u"MM", false, EN_SYNTAX, MSG_NEEDS_LEFT},
      {u"MM", true, EN_SYNTAX, MSG_NO_LEFT},   {u"FX", false, EN_NONCE, 0},
      {u"FTIE", true, EN_NONCE, 0},            {u"NL", true, EN_NONCE, 0},
  };
  // The tables as they start (tests before this one may have installed
  // the subsystems' handlers into the live ones).
  SysfnHandler monadic[SYSFN_SLOTS], dyadic[SYSFN_SLOTS];
  sysfn_stub_tables(monadic, dyadic);
  // Slots are counted from the first token, so the token is shifted before it is used as an index.
  auto stub = [&](uint32_t token, bool dy) { return (dy ? dyadic : monadic)[token - SYSFN_TOKEN_FIRST]; };
  for (const Case& c : cases) {
    Signalled s = run(stub(token_of(c.name), c.dyadic));
    EXPECT_EQ(c.en, s.en) << std::string(c.name, c.name + 4) << c.dyadic;
    EXPECT_EQ(c.msgno, s.msgno) << std::string(c.name, c.name + 4) << c.dyadic;
  }
  // The token without a name has a slot too and answers like a function with no handler.
  EXPECT_EQ(EN_NONCE, run(stub(SYSFN_TOKEN_UNNAMED, false)).en);
  EXPECT_EQ(EN_NONCE, run(stub(SYSFN_TOKEN_UNNAMED, true)).en);
  sysfn_tables_install();
  // After installation both live tables must be full, with no null slot left for a call to hit.
  for (uint32_t i = 0; i < SYSFN_SLOTS; ++i) {
    EXPECT_NE(nullptr, g_sysfn_monadic[i]);
    EXPECT_NE(nullptr, g_sysfn_dyadic[i]);
  }
}

// Returns a value the test can recognise, to show which handler ran.
int fake_handler() { return 8; }

// An installation is refused when it would replace a valence error, when the name is not a
// function (PW is a variable) or when it is not in capitals. A null handler leaves its valence
// alone, so after EX is installed its two-argument form still reports that it takes no left
// argument.
TEST(SysfnDispatch, InstallKeepsValenceRefusals) {
  const SysfnHandler was = sysfn_handler(token_of(u"EX"), false);  // put back at the end
  EXPECT_FALSE(sysfn_install(u"EX", nullptr, fake_handler)) << "⎕EX takes no left argument";
  EXPECT_FALSE(sysfn_install(u"WD", fake_handler, nullptr));
  EXPECT_FALSE(sysfn_install(u"PW", fake_handler, nullptr));
  EXPECT_FALSE(sysfn_install(u"ex", fake_handler, nullptr));
  ASSERT_TRUE(sysfn_install(u"EX", fake_handler, nullptr));
  EXPECT_EQ(8, sysfn_handler(token_of(u"EX"), false)());
  EXPECT_EQ(MSG_NO_LEFT, run(sysfn_handler(token_of(u"EX"), true)).msgno);
  // The live tables outlast this test, so the handler found at the start goes back.
  ASSERT_TRUE(sysfn_install(u"EX", was, nullptr));
}

}  // namespace
}  // namespace tv
