// The XML and JSON readers on outside text: malformed input is refused with
// its message and never read past; deep nesting costs no machine stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/error.h"
#include "text/json.h"
#include "text/xml.h"

namespace tv {
namespace {

// Feeds the two readers short malformed texts and compares the message number of the error thrown,
// then checks the rows they build from good input. The xml_error and json_error helpers turn a
// throw into its number and acceptance into 0, so one table can drive many cases. Both readers
// return rows in document order with a nesting level instead of a tree, which the deep-nesting
// tests rely on. The widening helper converts char by char without decoding UTF-8, so its inputs
// must be ASCII.
std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

int xml_error(const std::string& text, XmlOptions o = {}) {
  std::u32string t = u32(text);
  try {
    xml_parse(t.data(), t.size(), o);
  } catch (const AplError& e) {
    EXPECT_EQ(e.en, EN_DOMAIN);
    return e.msgno;
  }
  return 0;
}

TEST(XmlReader, MalformedInputs) {
  struct Case {
    const char* text;
    int msgno;
  };
  // Neighbouring cases separate similar errors: a reference without digits (122) differs from one
  // with a wrong character (121), where the hex mark must be a small x. 4294967296 is 2 to the
  // 32nd: wrapped to 32 bits it would be 0 and give 123, as the check after the loop shows, so 122
  // proves that overflow is caught.
  const Case cases[] = {
      {"<a></b>", 124},   {"<a>", 125},          {"</a>", 124},        {"<>", 146},
      {"</>", 146},       {"<a", 118},           {"<a b", 126},        {"<a b=", 127},
      {"<a b='x", 128},   {"<a b='<'/>", 129},   {"<a/", 117},         {"<a></a", 117},
      {"x", 148},         {"<a/>x", 148},        {"<a>]]></a>", 119},  {"<a>&", 120},
      {"<a>&;</a>", 120}, {"<a>&b", 120},        {"<a>&#</a>", 121},   {"<a>&#;</a>", 122},
      {"<a>&#x;</a>", 122}, {"<a>&#X41;</a>", 121}, {"<a>&#1;</a>", 123}, {"<a>&#4294967296;</a>", 122},
      {"<!-- x", 110},    {"<!-- a -- b -->", 116}, {"<a><![CDATA[x", 111}, {"<![CDATA[x]]>", 148},
      {"<!DOCTYPE a", 114}, {"<?p x", 115},      {"<a xml:space='no'/>", 147}, {"<", 146},
      {"<a>\x01</a>", 113}, {"<a>x</a><b>", 125},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_error(c.text), c.msgno) << c.text;
  EXPECT_EQ(xml_error("<a>&#0;</a>"), 123);
  std::u32string nul = U"<a>";
  // Appended separately because a NUL inside a literal would end the string early; the reader must
  // go by the count.
  nul.push_back(0);
  nul += U"</a>";
  try {
    xml_parse(nul.data(), nul.size(), {});
    ADD_FAILURE() << "NUL accepted";
  } catch (const AplError& e) {
    EXPECT_EQ(e.msgno, 113);
  }
}

TEST(XmlReader, Rows) {
  std::u32string t = U"<a>x<b/>y</a>";
  auto rows = xml_parse(t.data(), t.size(), {});
  // A hard assertion, since the loop below indexes four rows.
  ASSERT_EQ(rows.size(), 4u);
  // An element comes before its content: a at level 0, then x, b and y at level 1. Text has type
  // 4, the empty element 1, and the element with mixed content 7.
  const int levels[] = {0, 1, 1, 1}, types[] = {7, 4, 1, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].level, levels[i]);
    EXPECT_EQ(rows[i].type, types[i]);
  }
  EXPECT_EQ(rows[1].data, U"x");
  XmlOptions keep;
  keep.markup = true;
  t = U"<?xml version='1.0'?><a/>";
  // The XML declaration gives a row of its own only when markup is kept.
  EXPECT_EQ(xml_parse(t.data(), t.size(), {}).size(), 1u);
  EXPECT_EQ(xml_parse(t.data(), t.size(), keep).size(), 2u);
  // The argument lacks its outer angle brackets. It must be one piece of markup through to the
  // end, so a second comment or a control character inside is refused.
  EXPECT_TRUE(xml_is_single_markup(U"!-- note --"));
  EXPECT_TRUE(xml_is_single_markup(U"?p x?"));
  EXPECT_FALSE(xml_is_single_markup(U"!-- x --><b"));
  EXPECT_FALSE(xml_is_single_markup(U"!-- x --><!-- y --"));
  EXPECT_FALSE(xml_is_single_markup(std::u32string(U"!-- \x01 --")));
}

TEST(XmlReader, DeepNestingUsesNoMachineStack) {
  const size_t depth = 200000;
  std::u32string t;
  // Each level takes 3 + 4 characters.
  t.reserve(7 * depth);
  for (size_t i = 0; i < depth; ++i) t += U"<a>";
  for (size_t i = 0; i < depth; ++i) t += U"</a>";
  auto rows = xml_parse(t.data(), t.size(), {});
  EXPECT_EQ(rows.size(), depth);
  // Rows follow opening order, so the last one is the innermost element.
  EXPECT_EQ(rows.back().level, static_cast<int32_t>(depth - 1));
}

int json_error(const std::string& text) {
  try {
    json_read(u32(text));
  } catch (const AplError& e) {
    return e.msgno;
  }
  return 0;
}

TEST(JsonReader, MalformedInputs) {
  struct Case {
    const char* text;
    int msgno;
  };
  // 408 means the text ended too early, even inside a word: "tru" gives 408, but "trux" gives 410
  // for the wrong character. Numbers too large give 412, and an unpaired surrogate escape gives
  // 415.
  const Case cases[] = {
      {"", 408},        {"[", 408},          {"[1,", 408},       {"tru", 408},     {"\"ab", 408},
      {"01", 409},      {"1 2", 409},        {"x", 410},         {"nul", 408},     {"trux", 410},
      {"-x", 411},      {"1.", 408},         {"1.x", 411},       {"1e+", 408},     {"1ex", 411},
      {"1e400", 412},   {"-1e400", 412},     {"\"a\tb\"", 413},  {"\"\\x\"", 413}, {"\"\\u12g4\"", 414},
      {"\"\\ude00\"", 415}, {"\"\\ud800x\"", 415}, {"\"\\ud800\\u0041\"", 415}, {"[1 2]", 416},
      {"{\"a\" 1}", 417}, {"{\"a\":1 \"b\":2}", 417}, {"{1:2}", 413}, {"[1,]", 410},
  };
  for (const Case& c : cases) EXPECT_EQ(json_error(c.text), c.msgno) << c.text;
}

TEST(JsonReader, RowsAndNumbers) {
  auto rows = json_read(U"{\"a\":[true,null]}");
  ASSERT_EQ(rows.size(), 4u);
  const int levels[] = {0, 1, 2, 2}, types[] = {JSON_OBJECT, JSON_ARRAY, JSON_BOOLEAN, JSON_NULL};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].level, levels[i]);
    EXPECT_EQ(rows[i].type, types[i]);
  }
  // A member's name belongs to the row of its value, so the object, array and two elements make
  // four rows.
  EXPECT_EQ(rows.name(rows[1]), U"a");
  EXPECT_EQ(json_read(U"0.3")[0].number, 0.3);
  // Underflow is no error, unlike overflow: the value becomes zero.
  EXPECT_EQ(json_read(U"1e-400")[0].number, 0.0);
  JRows s = json_read(U"\"\\ud83d\\ude00\"");
  // The two escapes form a surrogate pair and are joined into one character.
  EXPECT_EQ(s.text(s[0]), std::u32string(1, U'\U0001F600'));
  // Every double's %.17g text reads back bit for bit (subnormals too).
  std::mt19937_64 gen(42);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = gen();
    double x;
    std::memcpy(&x, &bits, 8);
    if (!std::isfinite(x)) continue;
    // The shifted bits stay below 2^52, so the scaled value is below 2^-1062 and rounds to a
    // subnormal or zero.
    if (i % 4 == 0) x = std::ldexp(static_cast<double>(bits >> 12), -1074 - 40);  // subnormal range
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    double y = json_read(u32(b))[0].number;
    // Comparing bytes catches an error in the last bit; the second clause lets the sign of a zero
    // differ.
    EXPECT_EQ(std::memcmp(&x, &y, 8) == 0 || (x == 0 && y == 0), true) << b;
  }
}

TEST(JsonReader, DeepNestingUsesNoMachineStack) {
  const size_t depth = 200000;
  std::u32string t(depth, U'[');
  t.append(depth, U']');
  auto rows = json_read(t);
  EXPECT_EQ(rows.size(), depth);
  // The unclosed text must also fail with an ordinary error at its end, after 200000 open levels.
  EXPECT_EQ(json_error(std::string(depth, '[')), 408);
}

TEST(JsonNames, MangleAndDemangle) {
  // One character that can't stand in a name, here the blank, makes the whole name coded: the
  // mark, then each character's decimal code after an underscore.
  EXPECT_EQ(json_mangle_name(U"b c"), U"\u2359_98_32_99");
  EXPECT_EQ(json_mangle_name(U""), U"\u2359");
  EXPECT_EQ(json_mangle_name(U"abc"), U"abc");
  EXPECT_EQ(json_demangle_name(U"\u2359_98_32_99"), U"b c");
  // Code 97 is "a", a name that mangling leaves alone, so this text can't have come from it and
  // stays unchanged. Missing or malformed digits are kept as they are too.
  EXPECT_EQ(json_demangle_name(U"\u2359_97"), U"\u2359_97");
  EXPECT_EQ(json_demangle_name(U"\u2359_"), U"\u2359_");
  EXPECT_EQ(json_demangle_name(U"\u2359_9x"), U"\u2359_9x");
}

}  // namespace
}  // namespace tv
