// The ⎕NA descriptor parser and the program compiler.
#include <string>
#include <vector>

#include "extern/nacompile.h"
#include "extern/naparse.h"
#include "support/ws_fixture.h"

namespace tv::test {
namespace {

// Checks the two stages that turn a ⎕NA descriptor into a program: na_parse fills an NaParse from
// the text, and na_compile makes bytes from that. The helper parse catches an AplError and keeps
// its number and message, so good and bad descriptors can run through one loop, while compiled
// lets errors escape to its caller. The remaining tests read the parsed fields, compare whole
// programs or check which descriptors are refused.
class NaParseTest : public WsTest {};

struct Outcome {
  int en = 0;
  std::u16string message;
};

// An en of 0 with an empty message means that na_parse returned normally. The message is fetched
// in the handler, before another parse can replace it; exceptions of other types pass through.
Outcome parse(const std::u16string& text, NaParse* p) {
  Outcome o;
  try {
    na_parse(text, p);
  } catch (const AplError& e) {
    o.en = e.en;
    o.message = na_last_error();
  }
  return o;
}

// One I4 inside the given number of braces: nested(2) gives k|f <{{I4}}. The table expects 64
// levels to parse and 65 to give EN_LIMIT.
std::u16string nested(int levels) {
  std::u16string s = u"k|f <";
  for (int i = 0; i < levels; ++i) s += u"{";
  s += u"I4";
  for (int i = 0; i < levels; ++i) s += u"}";
  return s;
}

// callbacks(2) gives k|f ∇(I4) ∇(I4). Sixteen are expected to parse and a seventeenth to be a
// DOMAIN ERROR.
std::u16string callbacks(int n) {
  std::u16string s = u"k|f";
  for (int i = 0; i < n; ++i) s += u" ∇(I4)";
  return s;
}

// Each descriptor parses, or fails with the event and the message's end.
TEST_F(NaParseTest, Descriptors) {
  struct Case {
    std::u16string text;
    int en;
    std::u16string message;  // the end of the message (errors)
  } cases[] = {
      {u"kernel32 |Sleep U4", 0, u""},
      {u"I \"my lib.so\"|f", 0, u""},
      {u"mylib.16|f I", 0, u""},
      {u"mylib.C|f", EN_DOMAIN, u" - invalid register width"},
      {u"u4 k|f <0c[]", 0, u""},
      {nested(64), 0, u""},
      {nested(65), EN_LIMIT, u""},
      {callbacks(16), 0, u""},
      {callbacks(17), EN_DOMAIN, u" - Too many callbacks"},
      {u"k|f ∇4(P)", EN_DOMAIN, u" - ∇ must not specify a width"},
      {u"k|f I[0]", EN_DOMAIN, u"⎕NA errored at k|f I[0] - zero dimensioned array invalid"},
      {u"k|f <I[]", 0, u""},
      {u"nobar", EN_DOMAIN, u" - no |"},
      {u"no bar", EN_DOMAIN, u" - the | is absent"},
      {u"kernel32.dll |f", 0, u""},
      {u"k|f <{C1 I4}", 0, u""},
      {u"k|f <{}", EN_DOMAIN, u"Empty structure"},
      {u"k|f <{<I4}", EN_DOMAIN, u"<=> inside of a structure specification"},
      {u"k|f <{I4 C1[2]", EN_DOMAIN, u" - mismatched {}"},
      {u"k|f I3", EN_DOMAIN, u" - invalid width"},
      {u"k|f Q", EN_DOMAIN, u" - invalid type letter"},
      {u"k|f 0I4", EN_DOMAIN, u" - 0 or # must be preceded by one of <=>"},
      {u"k|f A", EN_DOMAIN, u" - A or Z or PP needs <=>"},
      {u"k|f UTF8", EN_DOMAIN, u" - UTF needs <=>"},
      {u"k|f <UTF", EN_DOMAIN, u" - UTF must specify a width"},
      {u"<I4 k|f", EN_DOMAIN, u" - result specification can't use <=>"},
      {u"k|f <I4[5", EN_DOMAIN, u" - mismatched []"},
      {u"k|f <I4[5 x]", EN_DOMAIN, u" - too much between []"},
      {u"k|", EN_DOMAIN, u" - no function name"},
      {u"|f", EN_DOMAIN, u" - no dll name"},
      {u"", EN_DOMAIN, u""},
  };
  for (const Case& c : cases) {
    NaParse p;
    Outcome o = parse(c.text, &p);
    std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(c.en, o.en) << shown;
    // The text is compared just for EN_DOMAIN rows that give one; the EN_LIMIT row and the empty
    // descriptor check the event number alone.
    if (c.en == EN_DOMAIN && !c.message.empty()) {
      // Must come before the substr: with a shorter message the unsigned subtraction would wrap
      // and substr would throw out_of_range.
      ASSERT_GE(o.message.size(), c.message.size()) << shown;
      EXPECT_EQ(c.message, o.message.substr(o.message.size() - c.message.size())) << shown;
    }
  }
}

TEST_F(NaParseTest, PartsOfDescriptors) {
  // One NaParse serves all the descriptors below, so these checks also need na_parse to replace
  // what the previous parse left, such as its argument list.
  NaParse p;
  ASSERT_EQ(0, parse(u"kernel32 |Sleep U4", &p).en);
  EXPECT_EQ(nullptr, p.result);
  EXPECT_EQ(u"kernel32", p.library);
  EXPECT_EQ("Sleep", p.entry);
  ASSERT_EQ(1u, p.args.size());

  ASSERT_EQ(0, parse(u"I \"my lib.so\"|f", &p).en);
  ASSERT_NE(nullptr, p.result);
  EXPECT_EQ(u'I', p.result->type);
  EXPECT_EQ(4u, p.result->width);
  EXPECT_EQ(u"my lib.so", p.library);

  ASSERT_EQ(0, parse(u"mylib.16|f I", &p).en);
  EXPECT_EQ(u"mylib", p.library);
  EXPECT_EQ(2u, p.register_width);
  EXPECT_EQ(2u, p.args[0]->width);

  // A version suffix is part of the name, not a register width.
  ASSERT_EQ(0, parse(u"U8 libc.so.6|strlen <0C", &p).en);
  EXPECT_EQ(u"libc.so.6", p.library);
  EXPECT_EQ(8u, p.result->width);

  ASSERT_EQ(0, parse(u"u4 k|f <0c[]", &p).en);
  // The descriptor has a lower-case u and c, yet the types are expected in upper case.
  EXPECT_EQ(u'U', p.result->type);
  EXPECT_EQ(u'0', p.args[0]->modifier);
  EXPECT_EQ(u'C', p.args[0]->type);
  EXPECT_TRUE(p.args[0]->array);

  // Structures are packed: 4 + 2 × 2 bytes.
  ASSERT_EQ(0, parse(u"k|f <{I4 {C1 C1}[2]}", &p).en);
  EXPECT_EQ(8u, p.args[0]->width);

  // * looks up the plain name.
  ASSERT_EQ(0, parse(u"k|MessageBox* I4", &p).en);
  EXPECT_EQ("MessageBox", p.entry);
  EXPECT_TRUE(p.wide);
}

TEST_F(NaParseTest, LongBadDescriptorMessageStaysShort) {
  std::u16string text = u"k|f " + std::u16string(600, u'Q');
  NaParse p;
  Outcome o = parse(text, &p);
  EXPECT_EQ(EN_DOMAIN, o.en);
  EXPECT_LE(o.message.size(), NA_MESSAGE_MAX);
  // The descriptor has 604 characters, so both ends are checked: shortening may drop the middle,
  // but the opening 21 characters and the 22 of the reason must survive.
  EXPECT_EQ(u"⎕NA errored at k|f QQ", o.message.substr(0, 21));
  EXPECT_EQ(u" - invalid type letter", o.message.substr(o.message.size() - 22));
}

std::vector<uint8_t> compiled(const std::u16string& text) {
  NaParse p;
  na_parse(text, &p);
  return na_compile(p);
}

TEST_F(NaParseTest, Programs) {
  // Programs are compared byte for byte, so renumbering an operation or changing the order of
  // emission means updating these lists.
  EXPECT_EQ((std::vector<uint8_t>{1, 6, 4, 6, 0, 2, 6, 1, 6, 1, 5, 12, 6, 4, 13, 6, 1, 18, 17, 6, 7, 23, 24, 3, 31,
                                  45, 6, 7, 46, 25, 6, 0, 47, 3, 0}),
            compiled(u"k|f I4"));
  EXPECT_EQ((std::vector<uint8_t>{1, 6, 4, 6, 0, 2, 6, 0, 3, 45, 6, 7, 46, 25, 6, 1, 47, 49, 50, 6, 7, 13, 6, 1, 53,
                                  47, 3, 0}),
            compiled(u"I4 k|f"));
}

TEST_F(NaParseTest, CompilerRefusals) {
  std::u16string many = u"k|f";
  for (int i = 0; i < 256; ++i) many += u" I4";
  struct {
    std::u16string text;
    int en;
  } cases[] = {
      {u"{I4} k|f", EN_NONCE},
      {many, EN_LIMIT},
      {u"k|f I4[3]", EN_DOMAIN},
      {u"k|f 128×I8", 0},
  };
  // Replaces the text of the last row by index, so a row inserted ahead of it must move the 3 as
  // well.
  cases[3].text = u"k|f";
  for (int i = 0; i < 127; ++i) cases[3].text += u" I8";  // 127 + 127 extra words
  for (auto& c : cases) {
    int en = error_of([&] { compiled(c.text); });
    EXPECT_EQ(c.en, en) << std::string(c.text.begin(), c.text.begin() + 12);
  }
}

}  // namespace
}  // namespace tv::test
