// Tokeniser and detokeniser: the canonical text of a corpus of lines, the
// token bytes of the edge cases, malformed input, limits, and running under
// the moving-block mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "fndef/dscan.h"
#include "fndef/keywords.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "support/ws_fixture.h"
#include "sysfn/quadnames.h"
#include "ws/constants.h"
#include "ws/symtab.h"

namespace tv {
namespace {
using test::int_item;

std::u32string from_utf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) v = v << 6 | (s[i + k] & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

class ScanTest : public test::WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    linelist_new();
  }
  void TearDown() override {
    linelist_free();
    slot_release(sys_slot(SLOT_FIRST));
    WsTest::TearDown();
  }

  // Puts the text in the right slot at the given width and scans it.
  int scan_at(const std::u32string& text, uint32_t type, const uint32_t* state = nullptr) {
    Ref v = pocket_alloc(type, 1, static_cast<uint32_t>(text.size()));
    Ref d = pocket_data(v);
    for (size_t k = 0; k < text.size(); ++k) {
      if (type == ET_WCHAR32) at<char32_t>(d)[k] = text[k];
      else if (type == ET_WCHAR16) at<char16_t>(d)[k] = static_cast<char16_t>(text[k]);
      else at<uint8_t>(d)[k] = static_cast<uint8_t>(text[k]);
    }
    slot_set(sys_slot(SLOT_RIGHT), v);
    int r = scan(state, nullptr);
    slot_release(sys_slot(SLOT_RIGHT));
    return r;
  }
  int scan_of(const std::string& text, const uint32_t* state = nullptr) {
    return scan_at(from_utf8(text), ET_WCHAR32, state);
  }
  Ref line() const { return slot_pocket(sys_slot(SLOT_FIRST)); }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(tl_tokens(line()), tl_tokens(line()) + tl_token_count(line()));
  }
  TokenLineHeader header() const {
    TokenLineHeader h;
    tl_header_read(tl_data(line()), h);
    return h;
  }
  std::vector<Token> tokens() const {
    std::vector<Token> t;
    std::vector<uint8_t> b = bytes();
    tl_split(b.data(), static_cast<uint32_t>(b.size()), t);
    return t;
  }
  std::string text() const { return to_utf8(dscan_text(line())); }
  // The text of the constant at a LineList index, as characters.
  std::u32string const_text(uint32_t i) const {
    Ref c = W(W(sysw(SW_LINE_LIST), 3 + i), 5);
    std::u32string s;
    uint32_t n = pocket_count(c);
    for (uint32_t k = 0; k < n; ++k) {
      switch (pocket_etype(c)) {
        case ET_WCHAR8: case ET_CHAR8: s.push_back(pocket_data_as<uint8_t>(c)[k]); break;
        case ET_WCHAR16: s.push_back(pocket_data_as<char16_t>(c)[k]); break;
        case ET_WCHAR32: s.push_back(pocket_data_as<char32_t>(c)[k]); break;
        default: ADD_FAILURE() << "not characters";
      }
    }
    return s;
  }
  Ref entry(uint32_t i) const { return W(sysw(SW_LINE_LIST), 3 + i); }
};

// ------------------------------------------------------------ corpus

struct CorpusLine {
  int number;
  std::string input;
  std::string expected;
};

std::vector<CorpusLine> read_corpus() {
  std::string path = TARVOK_TESTS_DIR "/fndef/scan_corpus.txt";
  std::ifstream in(path);
  std::vector<CorpusLine> out;
  std::string s;
  int number = 0;
  while (std::getline(in, s)) {
    ++number;
    if (s.rfind("--- ", 0) == 0) continue;
    size_t tab = s.find('\t');
    if (tab == std::string::npos)
      out.push_back({number, s, s});
    else
      out.push_back({number, s.substr(0, tab), s.substr(tab + 1)});
  }
  return out;
}

// Every corpus line becomes its canonical text, and the canonical text of a
// well-formed line is a fixed point: scanned again it is written the same. The dfn depth
// and flags of each line's header go to the next line, so dfns spread over
// several lines are read as a whole.
TEST_F(ScanTest, CorpusRoundTrip) {
  std::vector<CorpusLine> corpus = read_corpus();
  ASSERT_GT(corpus.size(), 250u);
  uint32_t state[2] = {0, 0};
  for (const CorpusLine& c : corpus) {
    SCOPED_TRACE("corpus line " + std::to_string(c.number) + ": " + c.input);
    linelist_new();
    uint32_t in_state[2] = {state[0], state[1]};
    ASSERT_EQ(SCAN_OK, scan_of(c.input, in_state));
    std::vector<uint8_t> before = bytes();
    EXPECT_EQ(c.expected, text());
    EXPECT_EQ(before, bytes());  // writing leaves the line as it was
    TokenLineHeader h = header();
    state[0] = h.dfn_depth;
    state[1] = tl_data(line())[12] | tl_data(line())[13] << 8 | tl_data(line())[14] << 16 |
               uint32_t(tl_data(line())[15]) << 24;
    // Text kept in error tokens is written as it came, so only a line
    // without them promises to read back the same.
    bool clean = true;
    for (const Token& t : tokens())
      if (t.code == TK_ERR) clean = false;
    if (!clean) continue;
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(c.expected, in_state));
    EXPECT_EQ(c.expected, text());
  }
  EXPECT_EQ(0u, state[0]) << "the corpus leaves a dfn open";
}

// ------------------------------------------------------------ token bytes

constexpr uint8_t N(uint32_t i) { return static_cast<uint8_t>(TK_NAME + i); }

TEST_F(ScanTest, LabelLine) {
  ASSERT_EQ(SCAN_OK, scan_of("A:B←1"));
  EXPECT_EQ(0, header().label);
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, N(0), TK_COLON, N(1), TK_LEFT_ARROW, 2, TK_SCALAR_CONST}), bytes());
  // A colon that follows anything but a first name is kept as text.
  ASSERT_EQ(SCAN_OK, scan_of("1:2"));
  EXPECT_EQ(TK_ERR, tokens()[2].code);
  EXPECT_EQ(U":", const_text(tokens()[2].value));
  EXPECT_EQ(-1, header().label);
}

TEST_F(ScanTest, KeywordsByTextInAnyCase) {
  for (const char* s : {":if x", ":IF x", ":If x"}) {
    ASSERT_EQ(SCAN_OK, scan_of(s));
    std::vector<Token> t = tokens();
    ASSERT_EQ(3u, t.size()) << s;
    EXPECT_EQ(TK_KEYWORD, t[1].code);
    EXPECT_EQ(uint32_t(KW_IF), t[1].value);
    EXPECT_EQ(TK_NAME, t[2].code);
    EXPECT_EQ(1u + 4u + TL_LINK_BIAS, header().kw_head);  // the keyword's code byte
  }
  // An unknown keyword: the colon as keyword 28, the name, a blank kept as text.
  ASSERT_EQ(SCAN_OK, scan_of(":Foo x"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(5u, t.size());
  EXPECT_EQ(uint32_t(KW_DFN_GUARD), t[1].value);
  EXPECT_EQ(TK_NAME, t[2].code);
  EXPECT_EQ(TK_ERR, t[3].code);
  EXPECT_EQ(U" ", const_text(t[3].value));
  EXPECT_EQ(TK_NAME, t[4].code);
  // :ElseIf leaves a condition end before the separator and at the end.
  ASSERT_EQ(SCAN_OK, scan_of(":ElseIf x⋄y"));
  t = tokens();
  ASSERT_EQ(7u, t.size());
  EXPECT_EQ(uint32_t(KW_COND_END), t[3].value);
  EXPECT_EQ(TK_DIAMOND, t[4].code);
  EXPECT_EQ(TK_DIAMOND, t[6].code);
  // Script statements keep the rest of the line as text.
  ASSERT_EQ(SCAN_OK, scan_of(":Access Public ⍝ x"));
  t = tokens();
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ(TK_OOATT, t[2].code);
  EXPECT_EQ(U" Public ⍝ x", const_text(t[2].value));
}

TEST_F(ScanTest, DfnClosersAndMetaNames) {
  struct Case {
    const char* text;
    uint32_t closer;
  } cases[] = {{"{⍵}", KW_DFN_CLOSE}, {"{⍺⍺ ⍵}", KW_DFN_CLOSE_OP1}, {"{⍵⍵ ⍵}", KW_DFN_CLOSE_OP2},
               {"{⍺⍺ ⍵⍵}", KW_DFN_CLOSE_OP2}, {"{{⍺⍺ ⍵}⍵}", KW_DFN_CLOSE}};
  for (const Case& c : cases) {
    ASSERT_EQ(SCAN_OK, scan_of(c.text));
    std::vector<Token> t = tokens();
    while (t.back().code == TK_IDIOM) t.pop_back();  // {⍵} is an idiom
    EXPECT_EQ(TK_KEYWORD, t.back().code) << c.text;
    EXPECT_EQ(c.closer, t.back().value) << c.text;
    EXPECT_EQ(0u, header().dfn_depth);
  }
  ASSERT_EQ(SCAN_OK, scan_of("{⍺⍺ ⍵}"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, 0, 0, 0, KW_DFN_OPEN, TK_KEYWORD, 3, TK_META, 1, TK_META, 0,
                                  0, 1 + TL_LINK_BIAS + 4, KW_DFN_CLOSE_OP1, TK_KEYWORD}),
            bytes());
  // ⍺← is keyword 33; a line that leaves a dfn open ends in the 7-byte keyword 35.
  ASSERT_EQ(SCAN_OK, scan_of("{⍺←1"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(5u, t.size());
  EXPECT_EQ(uint32_t(KW_DFN_ALPHA_DEF), t[2].value);
  EXPECT_EQ(uint32_t(KW_DFN_CONTINUED), t[4].value);
  EXPECT_EQ(7u, t[4].last - t[4].first + 1);
  EXPECT_EQ(1u, header().dfn_depth);
  // The next line goes on at depth 1: its ⋄ is keyword 29.
  uint32_t state[2] = {1, 0};
  ASSERT_EQ(SCAN_OK, scan_of("⍵⋄⍺}", state));
  t = tokens();
  EXPECT_EQ(uint32_t(KW_DFN_DIAMOND), t[2].value);
  EXPECT_EQ(0u, header().dfn_depth);
}

TEST_F(ScanTest, ConstantsScalarAndVector) {
  ASSERT_EQ(SCAN_OK, scan_of("1 2 3"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, 0, TK_VECTOR_CONST}), bytes());
  EXPECT_EQ(1u, pocket_rank(W(entry(0), 5)));
  linelist_new();
  ASSERT_EQ(SCAN_OK, scan_of("1"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, 0, TK_SCALAR_CONST}), bytes());
  EXPECT_EQ(W(entry(0), 5), shared_one());  // interned: the shared scalar itself
  linelist_new();
  ASSERT_EQ(SCAN_OK, scan_of("'a' 'ab' 'a'"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, 0, TK_SCALAR_CONST, 1, TK_SCALAR_CONST, 0, TK_SCALAR_CONST}),
            bytes());
  EXPECT_EQ(0u, pocket_rank(W(entry(0), 5)));
  EXPECT_EQ(1u, pocket_rank(W(entry(1), 5)));
  // Used twice, a name or constant has one entry.
  linelist_new();
  ASSERT_EQ(SCAN_OK, scan_of("x+x+2+2"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, N(0), TK_PLUS, N(0), TK_PLUS, 1, TK_SCALAR_CONST, TK_PLUS, 1,
                                  TK_SCALAR_CONST}),
            bytes());
}

TEST_F(ScanTest, QuadNames) {
  ASSERT_EQ(SCAN_OK, scan_of("⎕IO"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ(TK_QSV, t[1].code);
  EXPECT_EQ(2u, t[1].value);
  ASSERT_EQ(SCAN_OK, scan_of("⎕"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, TK_QUAD}), bytes());
  // Unknown, too long, or not tokenised (⎕ and ⍞ as names): ⎕ kept as text,
  // then the name, then a blank kept as text.
  for (const char* s : {"⎕XYZ", "⎕ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"}) {
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(s));
    t = tokens();
    ASSERT_EQ(4u, t.size()) << s;
    EXPECT_EQ(TK_ERR, t[1].code);
    EXPECT_EQ(U"⎕", const_text(t[1].value));
    EXPECT_EQ(TK_NAME, t[2].code);
    EXPECT_EQ(TK_ERR, t[3].code);
    EXPECT_EQ(U" ", const_text(t[3].value));
    EXPECT_EQ(std::string(s) + " ", text());  // the marking blank shows
  }
}

TEST_F(ScanTest, ParenthesesChainsAndInnerProduct) {
  ASSERT_EQ(SCAN_OK, scan_of("()"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ(TK_ERR, t[1].code);
  EXPECT_EQ(U"(", const_text(t[1].value));
  EXPECT_EQ(TK_RIGHT_PAREN, t[2].code);
  EXPECT_EQ(0, g_scan_open_parens);
  linelist_new();
  ASSERT_EQ(SCAN_OK, scan_of("a.b.c"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, N(0), 0, 1, TK_NDOT, N(1), 0, 5, TK_NDOT, N(2), 0, 9, TK_NICS}),
            bytes());
  ASSERT_EQ(SCAN_OK, scan_of("+.×"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, TK_PLUS, TK_DOT, TK_TIMES}), bytes());
  // No namespace stands after a dfn's } or before a {; a name that names a
  // function is an operand.
  for (const char* s : {"{⍺}.{⍵}", "{⍺}.b", "a.{⍵}", "a . {⍵}"}) {
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(s));
    std::vector<Token> t = tokens();
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const Token& k) { return k.code == TK_DOT; })) << s;
    EXPECT_TRUE(std::none_of(t.begin(), t.end(), [](const Token& k) { return k.code == TK_NDOT; })) << s;
  }
  ASSERT_EQ(SCAN_OK, scan_of("((a"));
  EXPECT_EQ(2, g_scan_open_parens);
  ASSERT_EQ(SCAN_OK, scan_of("x[1]]"));
  EXPECT_EQ(-1, g_scan_open_brackets);
  ASSERT_EQ(SCAN_OK, scan_of(std::string(256, '(')));
  EXPECT_EQ(EN_LIMIT, test::error_of([&] { scan_of(std::string(257, '(')); }));
}

TEST_F(ScanTest, NumbersBeyondTheDoubleRangeAreDecimal) {
  ASSERT_EQ(SCAN_OK, scan_of("1E400"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ(TK_SCALAR_CONST, t[1].code);
  EXPECT_EQ(uint32_t(ET_DECF_DPD), pocket_etype(W(entry(t[1].value), 5)));
  EXPECT_EQ("1E400", text());
  // Beyond the decimal range too, or not a number: kept as text.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1E99999", "1E99999"}, {"1.2.3", "1.2. 3"}, {"¯¯1", "¯¯ 1"}, {"1¯2", "1¯ 2"}};
  for (const Case& c : cases) {
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(c.in));
    t = tokens();
    EXPECT_EQ(TK_ERR, t[1].code) << c.in;
    EXPECT_EQ(std::string(c.out), text());
  }
}

// An unmatched quote never ends the scan with a failure: the quote and the
// rest of the line are one error token, so the line can be kept and listed,
// and running it is SYNTAX ERROR before anything in it runs.
TEST_F(ScanTest, UnmatchedQuoteIsOneErrorToken) {
  ASSERT_EQ(SCAN_OK, scan_of("x←'abc ⋄ y"));
  std::vector<Token> t = tokens();
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ(TK_ERR, t[3].code);
  EXPECT_EQ(U"'abc ⋄ y", const_text(t[3].value));
  EXPECT_EQ("x←'abc ⋄ y", text());
}

// The text's end is its length: nothing is planted after it, and U+0000
// inside it is an ordinary character kept as text.
TEST_F(ScanTest, NulIsAnOrdinaryCharacter) {
  std::u32string s = U"a";
  s.push_back(0);
  s += U"b+1";
  for (uint32_t type : {ET_WCHAR8, ET_WCHAR16, ET_WCHAR32}) {
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_at(s, type));
    std::vector<Token> t = tokens();
    ASSERT_EQ(6u, t.size());
    EXPECT_EQ(TK_ERR, t[2].code);
    EXPECT_EQ(std::u32string(1, U'\0'), const_text(t[2].value));
    EXPECT_EQ(s, dscan_text(line()));
  }
}

TEST_F(ScanTest, SeparatorsAndComments) {
  ASSERT_EQ(SCAN_OK, scan_of("a⋄b"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, N(0), 1, 0, TK_DIAMOND, N(1), 1, 0, TK_DIAMOND}), bytes());
  ASSERT_EQ(SCAN_OK, scan_of("a"));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL, N(0)}), bytes());
  ASSERT_EQ(SCAN_OK, scan_of("   ⍝ hi  "));
  EXPECT_EQ(0u, header().leading);
  std::vector<Token> t = tokens();
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ(TK_WHITE, t[1].code);
  EXPECT_EQ(3u, t[1].value);
  EXPECT_EQ(U" hi", const_text(t[2].value));
  ASSERT_EQ(SCAN_OK, scan_of("  x"));
  EXPECT_EQ(2u, header().leading);
  ASSERT_EQ(SCAN_OK, scan_of(""));
  EXPECT_EQ((std::vector<uint8_t>{TK_EOL}), bytes());
  EXPECT_EQ(-1, header().label);
}

TEST_F(ScanTest, ManyNamesUseLongTokensThenFill) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "n" + std::to_string(i) + " ";
  ASSERT_EQ(SCAN_OK, scan_of(s));
  std::vector<Token> t = tokens();
  ASSERT_EQ(201u, t.size());
  EXPECT_EQ(1u, t[144].last - t[144].first + 1);
  EXPECT_EQ(4u, t[145].last - t[145].first + 1);
  EXPECT_EQ(144u, t[145].value);
  EXPECT_EQ(s.substr(0, s.size() - 1), text());
  // 4095 entries fill the list: the next new name is refused with -2.
  s.clear();
  for (int i = 200; i < 4095; ++i) s += "n" + std::to_string(i) + " ";
  ASSERT_EQ(SCAN_OK, scan_of(s));
  EXPECT_EQ(SCAN_LIST_FULL, scan_of("n1 n4094 extra"));
  EXPECT_EQ(0u, slot_pocket(sys_slot(SLOT_FIRST)));
  EXPECT_EQ(SCAN_OK, scan_of("n1 n4094"));  // names already listed still scan
}

TEST_F(ScanTest, MeasuresOfNames) {
  std::u16string t = u"abc1.def+";
  EXPECT_EQ(4u, name_prefix_length(t.data(), TEXT_W16, t.size()));
  EXPECT_EQ(0u, name_prefix_length(u"1ab", TEXT_W16, 3));
  EXPECT_EQ(3u, name_prefix_length("ab_", TEXT_W8, NAME_ANY_LENGTH));  // ends at the NUL
  struct Case {
    const char16_t* text;
    size_t len;
  } cases[] = {{u"a.b.c", 5}, {u"#.a", 3}, {u"##.x.y", 6}, {u"⎕se.x", 5}, {u"a.b+1", 3}, {u"a", 1},
               {u"#", 0},     {u"##+", 0}, {u"a.", 0},   {u"a.1", 0},  {u"⎕SE", 0}, {u"+a", 0}};
  for (const Case& c : cases) {
    std::u16string s = c.text;
    EXPECT_EQ(c.len, scan_dotted_default(s.data(), TEXT_W16, s.size())) << to_utf8(std::u32string(s.begin(), s.end()));
  }
  EXPECT_EQ(2, sysvar_number_of_text(u"io", TEXT_W16, 2));
  EXPECT_EQ(-1, sysvar_number_of_text(u"TS", TEXT_W16, 2));  // niladic, not a variable
  EXPECT_EQ(-1, sysvar_number_of_text(u"NOPE", TEXT_W16, 4));
  EXPECT_EQ(uint32_t(CC_OTHER), char_class(U'"'));
  EXPECT_EQ(uint32_t(CC_OTHER), char_class(0));
  EXPECT_EQ(10u, char_class(U'∣'));
  EXPECT_EQ(16u, char_class(U'^'));
}

// A few hundred lines under the mode that moves every block at every
// allocation: no stale workspace pointer, and the workspace checks out.
TEST_F(ScanTest, CorpusUnderMovingBlocks) {
  std::vector<CorpusLine> corpus = read_corpus();
  g_debug_countdown = 0;
  g_debug_flags = 0x20;
  uint32_t state[2] = {0, 0};
  for (const CorpusLine& c : corpus) {
    SCOPED_TRACE("corpus line " + std::to_string(c.number));
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(c.input, state));
    EXPECT_EQ(c.expected, text());
    state[0] = header().dfn_depth;
  }
  g_debug_flags = 0;
  EXPECT_EQ(0, ws_check_trapped(0));
}

// The engine's scan service: a fresh LineList in system word 36, the line
// in the token-line slot.
TEST_F(ScanTest, EngineService) {
  scan_install();
  ASSERT_EQ(&scan_session_line, g_services.scan_line);
  Ref v = pocket_alloc(ET_WCHAR16, 1, 3);
  pocket_data_as<char16_t>(v)[0] = u'x';
  pocket_data_as<char16_t>(v)[1] = u'←';
  pocket_data_as<char16_t>(v)[2] = u'2';
  slot_set(sys_slot(SLOT_RIGHT), v);
  EXPECT_EQ(0, g_services.scan_line());
  slot_release(sys_slot(SLOT_RIGHT));
  EXPECT_EQ(2u, tw_list_count(type_word(sysw(SW_LINE_LIST))));
  EXPECT_EQ("x←2", text());
}


// ---- The engine runs what the tokeniser writes.

std::vector<std::string> g_lines;
std::vector<std::string> g_shown;

int add2() {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT)), r = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t nl = pocket_count(l), nr = pocket_count(r), n = nl == 1 ? nr : nl;
  Ref z = pocket_alloc(ET_INT32, pocket_rank(l) + pocket_rank(r) ? 1 : 0, n);
  l = slot_pocket(sys_slot(SLOT_LEFT));
  r = slot_pocket(sys_slot(SLOT_RIGHT));
  for (uint32_t i = 0; i < n; ++i)
    pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(int_item(l, nl == 1 ? 0 : i) + int_item(r, nr == 1 ? 0 : i));
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

TEST_F(ScanTest, EngineRunsScannedLines) {
  EngineServices saved = g_services;
  PrimHandler saved_plus = g_prim_dyadic[TK_PLUS];
  g_services = {};
  g_services.read_line = [](bool) {
    if (g_lines.empty()) return false;
    std::u32string t = from_utf8(g_lines.front());
    g_lines.erase(g_lines.begin());
    Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size()));
    for (size_t k = 0; k < t.size(); ++k) pocket_data_as<char32_t>(v)[k] = t[k];
    slot_set(sys_slot(SLOT_RIGHT), v);
    return true;
  };
  g_services.show_value = [] {
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    std::string s;
    for (uint32_t i = 0; i < pocket_count(v); ++i) s += (i ? " " : "") + std::to_string(int_item(v, i));
    g_shown.push_back(s);
  };
  g_services.report_error = [](int en, bool) { g_shown.push_back(event_name(en)); };
  scan_install();
  g_prim_dyadic[TK_PLUS] = add2;
  g_lines = {"1 2 3+10", "(1+2)+300", "1+'open", "1000+1000 ⍝ note", "2+2⋄3+3"};
  g_shown.clear();
  engine_run(ACT_TOP);
  g_services = saved;
  g_prim_dyadic[TK_PLUS] = saved_plus;
  // A line with an unbalanced quote is refused whole before it runs.
  EXPECT_EQ((std::vector<std::string>{"11 12 13", "303", "DOMAIN ERROR", "2000", "4", "6"}), g_shown);
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// The bytes of the scanned line's block, and whether they pass the check
// made on the token lines of a workspace file.
std::vector<uint8_t> block_bytes() {
  const Ref l = slot_pocket(sys_slot(SLOT_FIRST));
  return std::vector<uint8_t>(at<uint8_t>(l), at<uint8_t>(l) + 16 + W(l, 3));
}
bool line_sound(const std::vector<uint8_t>& b) {
  const Ref list = sysw(SW_LINE_LIST);
  const uint32_t n = static_cast<uint32_t>(b.size());
  return token_lines_sound(b.data(), n, {{32, n - 1}}, at<uint32_t>(list + 12), tw_list_count(type_word(list)));
}

// The idiom markers of a line, right to left, as "row:L" (L the bytes of
// the phrase).
std::string markers_of(const std::vector<Token>& t) {
  std::string m;
  for (auto k = t.rbegin(); k != t.rend(); ++k)
    if (k->code == TK_IDIOM) m += (m.empty() ? "" : " ") + std::to_string(k->extra) + ":" + std::to_string(k->value);
  return m;
}

TEST_F(ScanTest, IdiomMarkersFollowTheirPhrases) {
  const char* const cases[][2] = {
      {"⍴⍴⍴X", "0:2"},          // the third ⍴ begins a walk that X ends
      {"0=⍴⍴X", "16:8 15:4"},   // the longer phrase covers the shorter one's marker
      {"⌊0.5+X", "58:4"}, {"⌊.5+X", "58:4"}, {"+/^\\B", "21:4"}, {"⌊0.50001+X", ""}, {"∧\\'a'=X", ""},
      {"∧\\' '=X", "28:5"}, {"{⍵[⍋⍵]} X", "43:17"}, {"a,←1", "42:2"}, {"⊃⌽,V", "13:6 11:2"},
      {"⍴ ⍴ X", "0:2"},         // blanks between tokens feed nothing
      {"⍴⍴X⋄⍴⍴Y", "0:2 0:2"}, {"⍴X⍴", ""}, {"⎕IO⍴⍴X", "0:2"},
  };
  for (const auto& c : cases) {
    linelist_new();
    ASSERT_EQ(SCAN_OK, scan_of(c[0]));
    EXPECT_EQ(c[1], markers_of(tokens())) << c[0];
    // A marker's phrase is made of whole tokens, as a workspace file's check wants.
    EXPECT_TRUE(line_sound(block_bytes())) << c[0];
  }
}

TEST_F(ScanTest, MarkersFromAFileAreChecked) {
  linelist_new();
  ASSERT_EQ(SCAN_OK, scan_of("{⍵}⍬"));
  const std::vector<uint8_t> b = block_bytes();
  const size_t n = b.size();
  ASSERT_EQ(TK_IDIOM, b[n - 2]);
  EXPECT_TRUE(line_sound(b));
  std::vector<uint8_t> bad = b;
  bad[n - 3] = 60;  // a row beyond the table
  EXPECT_FALSE(line_sound(bad));
  bad = b;
  bad[n - 4] -= 2;  // a phrase that starts inside the brace's operand bytes
  EXPECT_FALSE(line_sound(bad));
  bad = b;
  bad[n - 4] = 200;  // beyond the line's start
  EXPECT_FALSE(line_sound(bad));
}

}  // namespace
}  // namespace tv
