// Token lines: writing every operand form and reading it back, keyword
// links, separators, limits and rebasing.
#include <gtest/gtest.h>

#include <vector>

#include "fndef/keywords.h"
#include "fndef/token.h"
#include "support/ws_fixture.h"
#include "sysfn/quadnames.h"

namespace tv {
namespace {

struct Want {
  uint8_t code;
  uint32_t value;
  uint32_t extra;
  uint32_t size;
};

std::vector<Token> split(const TokenLineWriter& w) {
  std::vector<Token> t;
  tl_split(w.bytes().data(), w.pos(), t);
  return t;
}

// Each operand form written, then read back right to left, gives the same
// token with the same value and the byte count the format fixes.
TEST(TokenLine, EveryOperandFormRoundTrips) {
  TokenLineWriter w;
  std::vector<Want> want = {{TK_EOL, 0, 0, 1}};
  auto add = [&](auto write, Want x) {
    write();
    want.push_back(x);
  };
  add([&] { w.code(TK_PLUS); }, {TK_PLUS, 0, 0, 1});
  add([&] { w.code(TK_RSPACE); }, {TK_RSPACE, 0, 0, 1});
  add([&] { w.name(0); }, {TK_NAME, 0, 0, 1});
  add([&] { w.name(143); }, {TK_NAME, 143, 0, 1});
  add([&] { w.name(144); }, {TK_NAME, 144, 0, 4});
  add([&] { w.name(4095); }, {TK_NAME, 4095, 0, 4});
  add([&] { w.vector_const(255); }, {TK_VECTOR_CONST, 255, 0, 2});
  add([&] { w.vector_const(256); }, {TK_VECTOR_CONST, 256, 0, 5});
  add([&] { w.scalar_const(7); }, {TK_SCALAR_CONST, 7, 0, 2});
  add([&] { w.scalar_const(0x1234); }, {TK_SCALAR_CONST, 0x1234, 0, 5});
  add([&] { w.white(3); }, {TK_WHITE, 3, 0, 2});
  add([&] { w.white(1000); }, {TK_WHITE, 1000, 0, 5});
  add([&] { w.white(70000); }, {TK_WHITE, 65535, 0, 5});
  add([&] { w.comment(9); }, {TK_COMMENT, 9, 0, 3});
  add([&] { w.error_text(0x0203); }, {TK_ERR, 0x0203, 0, 3});
  add([&] { w.script_rest(2); }, {TK_OOATT, 2, 0, 3});
  add([&] { w.quad(116, QUAD_FN_MARK); }, {TK_QSF, 116, 0, 2});
  add([&] { w.quad(2, QUAD_VAR_MARK); }, {TK_QSV, 2, 0, 2});
  add([&] { w.quad(26, QUAD_NILADIC_MARK); }, {TK_QSC, 26, 0, 2});
  add([&] { w.quad(9, QUAD_OP_MARK); }, {TK_QSO, 9, 0, 2});
  add([&] { w.meta(5); }, {TK_META, 5, 0, 2});
  add([&] { w.ndot(300); }, {TK_NDOT, 300, 0, 3});
  add([&] { w.nics(7); }, {TK_NICS, 7, 0, 3});
  add([&] { w.idiom(3, 200); }, {TK_IDIOM, 3, 200, 3});
  add([&] { w.diamond(); }, {TK_DIAMOND, w.pos() - 1, 0, 3});  // the whole statement
  add([&] { w.keyword(KW_IF); }, {TK_KEYWORD, KW_IF, 0, 5});
  add([&] { w.keyword(KW_DFN_CONTINUED); }, {TK_KEYWORD, KW_DFN_CONTINUED, 0, 7});
  std::vector<Token> got = split(w);
  ASSERT_EQ(want.size(), got.size());
  uint32_t at = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].code, got[i].code);
    EXPECT_EQ(want[i].value, got[i].value);
    EXPECT_EQ(at, got[i].first);
    EXPECT_EQ(at + want[i].size - 1, got[i].last);
    EXPECT_EQ(want[i].size, token_size(w.bytes().data(), got[i].last));
    if (got[i].code != TK_KEYWORD) {
      EXPECT_EQ(want[i].extra, got[i].extra);
    }
    at += want[i].size;
  }
}

TEST(TokenLine, EmptyLineIsHeaderAndEol) {
  TokenLineWriter w;
  ASSERT_EQ(1u, w.pos());
  EXPECT_EQ(TK_EOL, w.bytes()[0]);
  uint8_t d[16];
  tl_header_write(d, w.header());
  EXPECT_EQ(0xFF, d[0]);
  EXPECT_EQ(0xFF, d[1]);
  EXPECT_EQ(0, d[2] | d[3]);
}

TEST(TokenLine, HeaderRoundTrips) {
  TokenLineHeader h;
  h.label = 4094;
  h.kw_head = 0xBEEF;
  h.leading = 255;
  h.dfn_depth = 3;
  h.stray_closes = 1;
  h.script_check = 1;
  h.carry[0] = 0xAB;
  h.carry[1] = 0xCD;
  uint8_t d[16];
  tl_header_write(d, h);
  EXPECT_EQ(0xFE, d[0]);  // little-endian words
  EXPECT_EQ(0x0F, d[1]);
  TokenLineHeader r;
  tl_header_read(d, r);
  EXPECT_EQ(h.label, r.label);
  EXPECT_EQ(h.kw_head, r.kw_head);
  EXPECT_EQ(h.leading, r.leading);
  EXPECT_EQ(h.dfn_depth, r.dfn_depth);
  EXPECT_EQ(h.stray_closes, r.stray_closes);
  EXPECT_EQ(h.script_check, r.script_check);
  EXPECT_EQ(h.carry[0], r.carry[0]);
  EXPECT_EQ(h.carry[1], r.carry[1]);
}

// 200 different names: the first 144 take one byte each, the rest four.
TEST(TokenLine, NamesPastTheShortRangeUseTheLongForm) {
  TokenLineWriter w;
  for (uint32_t i = 0; i < 200; ++i) w.name(i);
  EXPECT_EQ(1u + 144 + 56 * 4, w.pos());
  std::vector<Token> t = split(w);
  ASSERT_EQ(201u, t.size());
  for (uint32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(TK_NAME, t[i + 1].code);
    EXPECT_EQ(i, t[i + 1].value);
  }
}

// a⋄b: a separator after a and one at the end, each giving the length of
// the statement it closes.
TEST(TokenLine, SeparatorsCloseTheirStatements) {
  TokenLineWriter w;
  w.name(0);
  w.diamond();
  w.name(1);
  w.code(TK_LEFT_ARROW);
  w.scalar_const(300);
  w.diamond();
  std::vector<Token> t = split(w);
  ASSERT_EQ(7u, t.size());
  EXPECT_EQ(1u, t[2].value);
  EXPECT_EQ(1u + 1 + 5, t[6].value);
  // Stepping back over the lengths finds the first statement's start.
  uint32_t second_start = t[6].first - t[6].value;
  EXPECT_EQ(t[2].last + 1, second_start);
  EXPECT_EQ(1u, t[2].first - t[2].value);
}

// Keywords chain back to the previous keyword's code byte, as link values;
// the header holds the last one.
TEST(TokenLine, KeywordsChainBackwards) {
  TokenLineWriter w;
  w.keyword(KW_IF);
  w.name(0);
  w.keyword(KW_ELSE);
  w.keyword(KW_ENDIF);
  std::vector<Token> t = split(w);
  ASSERT_EQ(5u, t.size());
  EXPECT_EQ(0u, t[1].extra);
  EXPECT_EQ(t[1].last + TL_LINK_BIAS, t[3].extra);
  EXPECT_EQ(t[3].last + TL_LINK_BIAS, t[4].extra);
  EXPECT_EQ(t[4].last + TL_LINK_BIAS, w.header().kw_head);
  EXPECT_EQ(0u, t[4].depth);
}

TEST(TokenLine, SixteenBitFieldsAreLimited) {
  using test::error_of;
  EXPECT_EQ(EN_LIMIT, error_of([] { TokenLineWriter w; w.name(65536); }));
  EXPECT_EQ(EN_LIMIT, error_of([] { TokenLineWriter w; w.scalar_const(65536); }));
  EXPECT_EQ(EN_LIMIT, error_of([] { TokenLineWriter w; w.ndot(65536); }));
  EXPECT_EQ(0, error_of([] { TokenLineWriter w; w.white(1u << 20); }));
  EXPECT_EQ(EN_LIMIT, error_of([] {
              TokenLineWriter w;
              for (int i = 0; i < 65536; ++i) w.code(TK_PLUS);
              w.diamond();
            }));
  // A keyword whose code byte would lie past link value 65535.
  EXPECT_EQ(EN_LIMIT, error_of([] {
              TokenLineWriter w;
              for (int i = 0; i < 65500; ++i) w.code(TK_PLUS);
              w.keyword(KW_IF);
            }));
}

TEST(TokenLine, RebaseMovesEveryNonZeroLink) {
  // Two lines as a token block stores them, each after one indentation
  // byte that must not be read as a token.
  TokenLineWriter a;
  a.keyword(KW_WHILE);
  a.scalar_const(1000);
  a.keyword(KW_DFN_CONTINUED);
  TokenLineWriter b;
  b.keyword(KW_ENDWHILE);
  std::vector<uint8_t> block;
  block.push_back(TK_KEYWORD);
  block.insert(block.end(), a.bytes().begin(), a.bytes().end());
  block.push_back(TK_KEYWORD);
  block.insert(block.end(), b.bytes().begin(), b.bytes().end());
  uint8_t* t = block.data();
  const uint32_t a0 = 1, b0 = 2 + a.pos();
  // Fill the continuation offset of keyword 35 so it is moved too.
  uint32_t k35 = a0 + a.pos() - 1;
  t[k35 - 6] = 0x01;
  t[k35 - 5] = 0x00;
  std::vector<Token> before_a, before_b;
  tl_split(t + a0, a.pos(), before_a);
  keyword_links_rebase(t, t + block.size() - 1, -16, 1);
  std::vector<Token> ta, tb;
  tl_split(t + a0, a.pos(), ta);
  tl_split(t + b0, b.pos(), tb);
  EXPECT_EQ(0u, ta[1].extra) << "a missing link stays missing";
  EXPECT_EQ(before_a[3].extra - 16, ta[3].extra);
  EXPECT_EQ(0x0100u - 16, ta[3].cont);
  EXPECT_EQ(1000u, ta[2].value);
  EXPECT_EQ(0u, tb[1].extra);
  EXPECT_EQ(TK_KEYWORD, t[0]) << "the indentation bytes are untouched";
}

TEST(TokenLine, OlderLayoutInlineSizes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t size;
  } cases[] = {
      {{7, OTK_INT8}, 2},
      {{1, 2, 3, 4, OTK_INT32}, 5},
      {{0, 0, 0, 0, 0, 0, 0, 0, OTK_FLOAT64}, 9},
      {{0xFF, 0xC0, 10, OTK_BOOL_VEC}, 4},
      {{'a', 'b', 'c', 'd', 'e', 'f', 6, OTK_CHAR_VEC}, 8},  // count byte, then code
      {{'a', 'b', 2, TK_LAMP_CLASSIC}, 4},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t>& b = c.bytes;
    EXPECT_EQ(c.size, token_size(b.data(), static_cast<uint32_t>(b.size() - 1), true))
        << int(b.back());
  }
  // A vector of 300 int8 items: 300 data bytes, the low count byte, the
  // code, then a long value with the whole count.
  std::vector<uint8_t> v(300, 9);
  v.push_back(300 & 0xFF);
  v.push_back(OTK_INT8_VEC);
  v.push_back(1);
  v.push_back(44);
  v.push_back(TK_LONG);
  EXPECT_EQ(305u, token_size(v.data(), static_cast<uint32_t>(v.size() - 1), true));
  // In the current layout 82 and 89 are one-byte primitives.
  uint8_t cur[] = {5, TK_LEFT_TACK, TK_KEY};
  EXPECT_EQ(1u, token_size(cur, 1));
  EXPECT_EQ(1u, token_size(cur, 2));
}

class TokenLineWs : public test::WsTest {};

TEST_F(TokenLineWs, PocketHoldsHeaderThenTokens) {
  TokenLineWriter w;
  w.header().leading = 4;
  w.name(2);
  w.code(TK_LEFT_ARROW);
  w.scalar_const(0);
  LocalRoots r(1);
  r.set(0, w.alloc());
  Ref line = r.get(0);
  EXPECT_EQ(ET_WCHAR8, pocket_etype(line));
  EXPECT_EQ(1u, pocket_rank(line));
  EXPECT_EQ(TL_HEADER_BYTES + w.pos(), pocket_count(line));
  EXPECT_TRUE(tl_is_current(line));
  EXPECT_EQ(w.pos(), tl_token_count(line));
  EXPECT_EQ(0, std::memcmp(w.bytes().data(), tl_tokens(line), w.pos()));
  TokenLineHeader h;
  tl_header_read(tl_data(line), h);
  EXPECT_EQ(4u, h.leading);
  EXPECT_EQ(-1, h.label);
  // The link bias: token position p lies p + 32 bytes into the block.
  EXPECT_EQ(pocket_data_as<uint8_t>(line) + TL_HEADER_BYTES, at<uint8_t>(line) + TL_LINK_BIAS);
}

}  // namespace
}  // namespace tv
