// Display of values: exact text, byte for byte, of arrays of every type and
// rank, in the array modes and in the session with folding at ⎕PW.
#include "format/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/ws_fixture.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::string>;

// Encodes n code points by explicit length, so no terminator is needed and a zero item is kept.
// For example ⍳ (U+2373) becomes E2 8D B3: the top 4 bits go into the lead byte, then two groups
// of 6 bits follow.
std::string utf8(const char32_t* s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    const char32_t c = s[k];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The inverse of utf8(), for literals in the tests. The input must be well-formed UTF-8, as
// neither lead nor continuation bytes are checked.
std::u32string u32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    // Unsigned, because where char is signed a byte of 0x80 or more would be negative and pass as
    // a one-byte character.
    const unsigned char b = s[i];
    // The lead byte alone gives the length. For ¯ the bytes are C2 AF: n is 2, the lead
    // contributes 2, and (2 << 6) | 0x2F gives U+00AF.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

// Session output captured line by line.
struct Capture {
  // lines, breaks and streams grow together, so the same index in all three describes one line.
  Lines lines;
  std::vector<bool> breaks;
  std::vector<int> streams;
  int flushed = 0;
  int stop_after = -1;  // answer "interrupted" after this many lines
  DisplayOutput out;
  // The callbacks reach this object through out.context. A Capture must therefore stay where it
  // was constructed: a copy's out would still record into the original.
  Capture() {
    out.context = this;
    out.line = [](void* c, int stream, const char32_t* t, size_t n, bool brk) {
      auto* self = static_cast<Capture*>(c);
      // The text is converted to a string of its own at once, so nothing here depends on the
      // caller's buffer after the call.
      self->lines.push_back(utf8(t, n));
      self->breaks.push_back(brk);
      self->streams.push_back(stream);
    };
    out.interrupted = [](void* c) {
      auto* self = static_cast<Capture*>(c);
      // With stop_after 2 the answer turns to true as soon as two lines are recorded; the default
      // of -1 never interrupts.
      return self->stop_after >= 0 && int(self->lines.size()) >= self->stop_after;
    };
    out.flush = [](void* c, int stream) { static_cast<Capture*>(c)->flushed = stream; };
  }
};

// Builders return handles, which are indexes into pool, rather than Refs, since a Ref held across
// an allocation may go stale. The members are public because the case lambdas call them through a
// DisplayTest&, and C++ denies a derived test access to protected members through a reference to
// its base.
class DisplayTest : public WsTest {
 public:
  // Arrays under construction are kept here so that allocation may move them.
  LocalRoots* pool = nullptr;
  // The next free index in pool. Table-driven tests set it back to 0 for each case, so the handles
  // of the case before must not be used again.
  uint32_t used = 0;
  void SetUp() override {
    WsTest::SetUp();
    // The roots are created after the base fixture is set up and deleted before it is torn down.
    // 512 is the limit on arrays kept at a time, and keep() does not check it.
    pool = new LocalRoots(512);
    used = 0;
  }
  void TearDown() override {
    // put_right fills the right slot and the formatters fill the others, so all three are emptied
    // before the workspace goes.
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_LEFT));
    delete pool;
    WsTest::TearDown();
  }
  Ref get(uint32_t h) { return pool->get(h); }
  // Takes over the caller's reference: a newly allocated array goes in without pocket_ref, while
  // one that is owned elsewhere needs its own reference first.
  uint32_t keep(Ref p) {
    pool->set(used, p);
    return used++;
  }
  // Values are reused cyclically when the shape needs more than v holds, and an empty v gives
  // zeros: nine values in a 16-item array start again at 1 with the tenth item. The Ref is fetched
  // after the allocation and nothing in the loop allocates, so it stays valid.
  uint32_t arr(uint32_t type, std::vector<uint32_t> shape, std::vector<double> v) {
    const uint32_t h = keep(array_alloc(type, uint32_t(shape.size()), shape.data()));
    const Ref p = get(h);
    const uint32_t n = pocket_count(p);
    for (uint32_t k = 0; k < n; ++k) {
      const double x = v.empty() ? 0 : v[k % v.size()];
      switch (type) {
        case ET_BOOLEAN: {
          uint8_t* b = pocket_data_as<uint8_t>(p);
          // Bits are packed from the high end, and each byte is cleared when its first bit is
          // reached. The nine items 1 0 1 1 0 0 0 0 1 give the bytes B0 80.
          if (k % 8 == 0) b[k / 8] = 0;
          if (x != 0) b[k / 8] |= uint8_t(0x80 >> (k % 8));
          break;
        }
        case ET_INT8: pocket_data_as<int8_t>(p)[k] = int8_t(x); break;
        case ET_INT16: pocket_data_as<int16_t>(p)[k] = int16_t(x); break;
        case ET_INT32: pocket_data_as<int32_t>(p)[k] = int32_t(x); break;
        case ET_INT64: pocket_data_as<int64_t>(p)[k] = int64_t(x); break;
        case ET_FLOAT64: pocket_data_as<double>(p)[k] = x; break;
        default: ADD_FAILURE() << "type " << type;
      }
    }
    return h;
  }
  uint32_t vec(uint32_t type, std::vector<double> v) { return arr(type, {uint32_t(v.size())}, v); }
  // An empty shape means rank 0, which still holds one item.
  uint32_t scalar(uint32_t type, double x) { return arr(type, {}, {x}); }
  // Complex values as (real, imaginary) pairs.
  uint32_t cmpx(std::vector<uint32_t> shape, std::vector<double> parts) {
    const uint32_t h = keep(array_alloc(ET_CMPX, uint32_t(shape.size()), shape.data()));
    double* d = pocket_data_as<double>(get(h));
    // Unlike arr(), this runs over the parts and not over the items, so parts must hold exactly
    // two numbers for each item of the shape.
    for (size_t k = 0; k < parts.size(); ++k) d[k] = parts[k];
    return h;
  }
  // The shape does not depend on the text, which is repeated by code point to fill it; empty text
  // gives blanks.
  uint32_t chars(uint32_t type, std::vector<uint32_t> shape, const std::string& text) {
    const std::u32string t = u32(text);
    const uint32_t h = keep(array_alloc(type, uint32_t(shape.size()), shape.data()));
    const Ref p = get(h);
    const uint32_t n = pocket_count(p);
    for (uint32_t k = 0; k < n; ++k) {
      const char32_t c = t.empty() ? U' ' : t[k % t.size()];
      // The narrower types keep only the low bits of the code point, so text for the 8-bit types
      // must stay below U+0100, as ¯ (U+00AF) does.
      if (type == ET_WCHAR32) pocket_data_as<uint32_t>(p)[k] = c;
      else if (type == ET_WCHAR16) pocket_data_as<uint16_t>(p)[k] = uint16_t(c);
      else pocket_data_as<uint8_t>(p)[k] = uint8_t(c);
    }
    return h;
  }
  // The length counts code points, not bytes: "a¯b" is four bytes of UTF-8 but three items.
  uint32_t str(const std::string& text) { return chars(ET_WCHAR8, {uint32_t(u32(text).size())}, text); }
  uint32_t nest(std::vector<uint32_t> shape, std::vector<uint32_t> items) {
    const uint32_t h = keep(array_alloc(ET_NESTED, uint32_t(shape.size()), shape.data()));
    // An empty nested array still has one item slot, for its prototype. The minimum of 1 lets
    // nest({0}, {x}) store x there.
    const uint32_t n = std::max<uint32_t>(pocket_count(get(h)), 1);
    for (uint32_t k = 0; k < n && k < items.size(); ++k) {
      const Ref it = get(items[k]);
      // The nested array needs a reference of its own beside the one in pool. A handle listed
      // several times gets one for each place.
      pocket_ref(it);
      W(pocket_data(get(h)), k) = it;
    }
    return h;
  }
  uint32_t nvec(std::vector<uint32_t> items) { return nest({uint32_t(items.size())}, items); }

  void put_right(uint32_t h) {
    // The slot gets its own reference and pool keeps the other, so the same handle can be
    // formatted again and again.
    pocket_ref(get(h));
    slot_set(sys_slot(SLOT_RIGHT), get(h));
  }
  // The rows of a character result (a vector is one row).
  static Lines rows_of(Ref r) {
    Lines out;
    // The last axis is the row width, and a scalar counts as one row of width 1. Higher ranks come
    // out as consecutive rows with nothing between the planes.
    const uint32_t rank = pocket_rank(r);
    const uint32_t w = rank ? pocket_shape(r)[rank - 1] : 1;
    const uint32_t n = pocket_count(r);
    const char32_t* d = pocket_data_as<char32_t>(r);
    // A width of 0 yields no rows however many the shape has; matrix() puts those back.
    for (uint32_t k = 0; w && k < n; k += w) out.push_back(utf8(d + k, w));
    return out;
  }
  Lines matrix(uint32_t h, int pp = 10) {
    put_right(h);
    DisplayOptions o;
    o.pp = pp;
    format_matrix(o);
    const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
    EXPECT_EQ(2u, pocket_rank(r));
    // rows_of reads the data as char32_t, so the element type has to be this one.
    EXPECT_EQ(ET_WCHAR32, pocket_etype(r));
    Lines out = rows_of(r);
    // A 3 by 0 result holds no characters but still stands for three lines, so the row count is
    // taken from the shape.
    if (pocket_shape(r)[1] == 0) out.assign(pocket_shape(r)[0], "");
    return out;
  }
  Lines session(uint32_t h, int pw = 80, int pp = 10, Capture* cap = nullptr) {
    Capture local;
    Capture& c = cap ? *cap : local;
    put_right(h);
    DisplayOptions o;
    o.pp = pp;
    o.pw = pw;
    o.output = &c.out;
    display_session_value(o);
    return c.lines;
  }
  // ⍕: the result's shape and rows.
  std::vector<uint32_t> format_shape(uint32_t h) {
    put_right(h);
    format_value(DisplayOptions{});
    const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
    return std::vector<uint32_t>(pocket_shape(r), pocket_shape(r) + pocket_rank(r));
  }
};

// make is stored and not called in the table, so each value is built only when its turn comes and
// the pool indexes can be reused. pp stands last so that most rows can leave it out.
struct Case {
  const char* name;
  std::function<uint32_t(DisplayTest&)> make;
  Lines expected;
  int pp = 10;
};

// Display text of simple and nested arrays, from the rules' own examples.
TEST_F(DisplayTest, TextOfArrays) {
  // A numeric column has one format for all its rows. With 1.5 above 1e-10 the second forces
  // E-form on both, and the mantissas get equal decimals: 1.5E0 and 1.0E¯10. A vector has one item
  // per column, so 1 2.5 1E20 stays unpadded.
  const std::vector<Case> cases = {
      {"int vector", [](DisplayTest& t) { return t.vec(ET_INT8, {1, 2, 3}); }, {"1 2 3"}},
      {"negative ints", [](DisplayTest& t) { return t.vec(ET_INT16, {-1, 10, -300}); }, {"¯1 10 ¯300"}},
      {"int32 extremes", [](DisplayTest& t) { return t.vec(ET_INT32, {2147483647, -2147483648.0}); },
       {"2147483647 ¯2147483648"}},
      {"int matrix right-aligned",
       [](DisplayTest& t) { return t.arr(ET_INT32, {2, 3}, {1, 20, 3, 400, 5, -6}); },
       {"  1 20  3", "400  5 ¯6"}},
      {"boolean vector", [](DisplayTest& t) { return t.vec(ET_BOOLEAN, {1, 0, 1, 1, 0, 0, 0, 0, 1}); },
       {"1 0 1 1 0 0 0 0 1"}},
      {"boolean matrix", [](DisplayTest& t) { return t.arr(ET_BOOLEAN, {2, 3}, {1, 0, 0, 0, 1, 1}); },
       {"1 0 0", "0 1 1"}},
      {"int scalar", [](DisplayTest& t) { return t.scalar(ET_INT8, -5); }, {"¯5"}},
      {"char8 matrix side by side", [](DisplayTest& t) { return t.chars(ET_CHAR8, {2, 3}, "abcdef"); },
       {"abc", "def"}},
      {"wchar8", [](DisplayTest& t) { return t.str("a¯b"); }, {"a¯b"}},
      {"wchar16", [](DisplayTest& t) { return t.chars(ET_WCHAR16, {3}, "⍳⍴∊"); }, {"⍳⍴∊"}},
      {"wchar32", [](DisplayTest& t) { return t.chars(ET_WCHAR32, {2, 2}, "𝔸b⍵𝔹"); }, {"𝔸b", "⍵𝔹"}},
      {"char scalar", [](DisplayTest& t) { return t.chars(ET_WCHAR8, {}, "x"); }, {"x"}},
      {"floats each in own column", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {1, 2.5, 1e20}); },
       {"1 2.5 1E20"}},
      {"E-form limits at PP 10",
       [](DisplayTest& t) { return t.vec(ET_FLOAT64, {1e10, 9999999999, 0.000001, 0.0000009}); },
       {"1E10 9999999999 0.000001 9E¯7"}},
      {"negative floats", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {-2.5, -0.001, -1e-20, -0.0}); },
       {"¯2.5 ¯0.001 ¯1E¯20 0"}},
      {"E-form column, equal mantissa fractions",
       [](DisplayTest& t) { return t.arr(ET_FLOAT64, {2, 1}, {1.5, 1e-10}); }, {"1.5E0  ", "1.0E¯10"}},
      {"decimal points aligned in a column",
       [](DisplayTest& t) { return t.arr(ET_FLOAT64, {3, 1}, {1, 2.25, -3.5}); }, {" 1   ", " 2.25", "¯3.5 "}},
      {"mixed columns, one in E-form",
       [](DisplayTest& t) { return t.arr(ET_FLOAT64, {2, 2}, {1, 1e20, 2.5, 3}); }, {"1   1E20", "2.5 3E0 "}},
      {"columns align only within themselves",
       [](DisplayTest& t) { return t.arr(ET_FLOAT64, {2, 2}, {1.25, 10, 3, 0.5}); }, {"1.25 10  ", "3     0.5"}},
      {"complex", [](DisplayTest& t) { return t.cmpx({3}, {3, 4, 1.5, -2, 5, 0}); }, {"3J4 1.5J¯2 5"}},
      {"complex column padded with zeros",
       [](DisplayTest& t) { return t.cmpx({2, 1}, {1.5, 2, 3, 12}); }, {"1.5J02", "3.0J12"}},
      {"complex E-form", [](DisplayTest& t) { return t.cmpx({1}, {1e-10, 2}); }, {"1E¯10J2"}},
      {"PP 5 puts large integers in E-form",
       [](DisplayTest& t) { return t.vec(ET_INT32, {123456789}); }, {"123456789"}, 5},
      {"PP 5 float", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {123456789, 2.0 / 3}); },
       {"1.2346E8 0.66667"}, 5},
      {"PP 1", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {2.0 / 3, 15, 0.26}); }, {"0.7 2E1 0.3"}, 1},
      {"PP 17 shortest round trip", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {0.1, 2.0 / 3}); },
       {"0.1 0.6666666666666666"}, 17},
      {"PP 17 large", [](DisplayTest& t) { return t.vec(ET_FLOAT64, {1e16 + 2, 1e17}); },
       {"10000000000000002 1E17"}, 17},
      {"nested 1 2 (3 4)",
       [](DisplayTest& t) {
         // An enclosed vector gets a blank on each side, in addition to the blank between columns,
         // hence two blanks before the 3 and one after the 4. The braces also fix the order: list
         // elements are evaluated from left to right.
         return t.nvec({t.scalar(ET_INT8, 1), t.scalar(ET_INT8, 2), t.vec(ET_INT8, {3, 4})});
       },
       {"1 2  3 4 "}},
      {"nested (1 2) 3",
       [](DisplayTest& t) { return t.nvec({t.vec(ET_INT8, {1, 2}), t.scalar(ET_INT8, 3)}); }, {" 1 2  3"}},
      {"mixed 1 'a' 2",
       [](DisplayTest& t) {
         // Simple scalars get no surrounding blanks inside a nested vector, so this looks just
         // like a flat one.
         return t.nvec({t.scalar(ET_INT8, 1), t.chars(ET_WCHAR8, {}, "a"), t.scalar(ET_INT8, 2)});
       },
       {"1 a 2"}},
      {"strings", [](DisplayTest& t) { return t.nvec({t.str("abc"), t.str("de")}); }, {" abc  de "}},
      {"enclosed scalar", [](DisplayTest& t) { return t.nest({}, {t.vec(ET_INT8, {1, 2, 3})}); }, {" 1 2 3 "}},
      {"depth 4",
       [](DisplayTest& t) {
         uint32_t h = t.vec(ET_INT8, {1, 2});
         // Each turn encloses the value in another scalar and adds one blank on both sides, three
         // in all.
         for (int k = 0; k < 3; ++k) h = t.nest({}, {h});
         return h;
       },
       {"   1 2   "}},
      {"rows as tall as their tallest item, shorter items padded below",
       [](DisplayTest& t) { return t.nvec({t.str("ab"), t.arr(ET_INT8, {3, 1}, {1, 2, 3})}); },
       {" ab  1 ", "     2 ", "     3 "}},
      {"items right-aligned in a numeric column",
       [](DisplayTest& t) { return t.nest({2, 1}, {t.scalar(ET_INT8, 5), t.vec(ET_INT8, {1, 2, 3})}); },
       {"     5 ", " 1 2 3 "}},
      {"item of a character column left-aligned",
       [](DisplayTest& t) { return t.nest({2, 1}, {t.chars(ET_WCHAR8, {}, "x"), t.str("abc")}); },
       {" x   ", " abc "}},
      {"float scalars of a nested column share its format",
       [](DisplayTest& t) {
         // The shared format has three places before the point and one after it, so both rows are
         // five wide: 2.5 is padded on the left and ¯10 on the right.
         return t.nest({2, 1}, {t.scalar(ET_FLOAT64, 2.5), t.scalar(ET_FLOAT64, -10)});
       },
       {"  2.5", "¯10  "}},
      {"an enclosed item puts its column in E-form: the column's scalars follow and fit",
       [](DisplayTest& t) {
         // Alone, 123456.5 would be shown in full at ⎕PP 10. The 1e-10 inside the vector below it
         // moves the column to E-form, and both rows must come out 18 columns wide.
         return t.nest({2, 1}, {t.scalar(ET_FLOAT64, 123456.5), t.vec(ET_FLOAT64, {1e-10, 2})});
       },
       {"     1.234565E5   ", "          1E¯10 2 "}},
      {"nested rank 3 has blank lines between planes",
       [](DisplayTest& t) {
         // Shape 2 1 2 gives two planes of one row each, separated by a line of three blanks, the
         // full width of the result.
         std::vector<uint32_t> it;
         for (int k = 1; k <= 4; ++k) it.push_back(t.scalar(ET_INT8, k));
         return t.nest({2, 1, 2}, it);
       },
       {"1 2", "   ", "3 4"}},
      {"matrix item of a vector",
       [](DisplayTest& t) { return t.nvec({t.scalar(ET_INT8, 7), t.arr(ET_INT8, {2, 2}, {1, 2, 3, 4})}); },
       {"7  1 2 ", "   3 4 "}},
      {"rank-3 item keeps its blank line",
       [](DisplayTest& t) { return t.nvec({t.str("a"), t.chars(ET_WCHAR8, {2, 1, 2}, "bcde")}); },
       {" a  bc ", "       ", "    de "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    used = 0;
    const uint32_t h = c.make(*this);
    EXPECT_EQ(c.expected, matrix(h, c.pp));
    // None of these texts reaches 80 columns, so the session must show the same lines as the
    // matrix, unfolded.
    EXPECT_EQ(c.expected, session(h, 80, c.pp));
  }
}

TEST_F(DisplayTest, EmptyArraysOfEveryRank) {
  // The line count follows from the shape even when there is no text: 2 by 3 by 0 gives 3 + 1 + 3
  // = 7 lines. For an empty nested vector the prototype decides the height, so a matrix of two
  // rows gives two empty lines.
  const std::vector<Case> cases = {
      {"empty numeric vector", [](DisplayTest& t) { return t.vec(ET_INT8, {}); }, {""}},
      {"empty character vector", [](DisplayTest& t) { return t.str(""); }, {""}},
      {"3 by 0 gives three empty lines", [](DisplayTest& t) { return t.arr(ET_INT8, {3, 0}, {}); },
       {"", "", ""}},
      {"0 by 3 gives none", [](DisplayTest& t) { return t.chars(ET_WCHAR8, {0, 3}, ""); }, {}},
      {"2 by 3 by 0: two planes of three lines and one blank line",
       [](DisplayTest& t) { return t.arr(ET_FLOAT64, {2, 3, 0}, {}); }, {"", "", "", "", "", "", ""}},
      {"empty nested vector of a vector prototype",
       [](DisplayTest& t) { return t.nest({0}, {t.vec(ET_INT8, {1, 2})}); }, {""}},
      {"empty nested vector of a matrix prototype",
       [](DisplayTest& t) { return t.nest({0}, {t.arr(ET_INT8, {2, 2}, {0})}); }, {"", ""}},
      {"empty nested matrix with no rows",
       [](DisplayTest& t) { return t.nest({0, 2}, {t.vec(ET_INT8, {1})}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    used = 0;
    const uint32_t h = c.make(*this);
    EXPECT_EQ(c.expected, matrix(h));
    EXPECT_EQ(c.expected, session(h));
  }
}

TEST_F(DisplayTest, HigherRanksHaveBlankLinesBetweenPlanesAndBlocks) {
  const uint32_t r3 = arr(ET_INT8, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ((Lines{"1 2", "3 4", "   ", "5 6", "7 8"}), matrix(r3));
  EXPECT_EQ((Lines{"1 2", "3 4", "   ", "5 6", "7 8"}), session(r3));
  // Planes are separated by one blank line and blocks by two, so the four planes of two rows take
  // 8 + 1 + 2 + 1 = 12 lines. The nine values start again after the 9, which gives the row 9 1.
  const uint32_t r4 = arr(ET_INT8, {2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ((Lines{"1 2", "3 4", "   ", "5 6", "7 8", "   ", "   ", "9 1", "2 3", "   ", "4 5", "6 7"}),
            matrix(r4));
  // ⍕ keeps the value's shape (last axis the width); ⎕FMT adds the blank rows.
  const uint32_t r3b = arr(ET_INT8, {2, 3, 4}, {1});
  // Four one-digit columns with a blank between them are 4 + 3 = 7 wide.
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 7}), format_shape(r3b));
  // Two planes of three rows and one separator also happen to make 7, here counting rows.
  EXPECT_EQ(7u, matrix(r3b).size());
}

TEST_F(DisplayTest, FormatResultShapes) {
  EXPECT_EQ((std::vector<uint32_t>{2}), format_shape(scalar(ET_INT8, -5)));
  // Nine is the length of " abc  de ": each string with a blank on both sides, and one blank
  // between the two columns.
  EXPECT_EQ((std::vector<uint32_t>{9}), format_shape(nvec({str("abc"), str("de")})));
  // The matrix item makes the text two rows high, so the result has rank 2 although the argument
  // is a vector.
  EXPECT_EQ((std::vector<uint32_t>{2, 7}), format_shape(nvec({scalar(ET_INT8, 7), arr(ET_INT8, {2, 2}, {1})})));
  EXPECT_EQ((std::vector<uint32_t>{2, 5}), format_shape(nest({2, 3}, std::vector<uint32_t>(6, scalar(ET_INT8, 1)))));
  EXPECT_EQ((std::vector<uint32_t>{0}), format_shape(vec(ET_INT8, {})));
  put_right(arr(ET_INT8, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
  format_value(DisplayOptions{});
  // The planes follow each other directly, without the blank row that format_matrix inserts.
  EXPECT_EQ((Lines{"1 2", "3 4", "5 6", "7 8"}), rows_of(slot_pocket(sys_slot(SLOT_RESULT))));
}

struct FoldCase {
  const char* name;
  std::function<uint32_t(DisplayTest&)> make;
  int pw;
  Lines expected;
};

// Every strip after the first is indented by six blanks, which count towards ⎕PW: at width 30 a
// continuation holds at most 24 columns of the value.
TEST_F(DisplayTest, FoldingAtPrintWidth) {
  // 40 characters, all different, so a lost or repeated column shows up in the comparison. The
  // lambdas capture the string by reference, which is sound because they run only inside this
  // test.
  const std::string a40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const std::vector<FoldCase> cases = {
      {"numbers cut at the last blank column, that blank not written",
       [](DisplayTest& t) {
         std::vector<double> v;
         // 1 to 13 take 9 × 2 + 11 = 29 columns and the 30th is blank, so the cut falls there. A
         // continuation is 6 + 23 = 29 columns, eight two-digit numbers such as 14 to 21.
         for (int k = 1; k <= 30; ++k) v.push_back(k);
         return t.vec(ET_INT8, v);
       },
       30,
       {"1 2 3 4 5 6 7 8 9 10 11 12 13", "      14 15 16 17 18 19 20 21", "      22 23 24 25 26 27 28 29",
        "      30"}},
      {"characters cut exactly, a vector's strips without empty lines",
       [&](DisplayTest& t) { return t.str(a40); }, 30, {a40.substr(0, 30), "      " + a40.substr(30)}},
      {"a matrix one column wider: one empty line between strips",
       [&](DisplayTest& t) { return t.chars(ET_WCHAR8, {2, 31}, a40.substr(0, 31)); }, 30,
       {a40.substr(0, 30), a40.substr(0, 30), "", "      " + a40.substr(30, 1), "      " + a40.substr(30, 1)}},
      {"a rank-3 array: two empty lines between strips",
       [&](DisplayTest& t) { return t.chars(ET_WCHAR8, {2, 1, 31}, a40.substr(0, 31)); }, 30,
       {a40.substr(0, 30), std::string(30, ' '), a40.substr(0, 30), "", "", "      " + a40.substr(30, 1),
        "       ", "      " + a40.substr(30, 1)}},
      {"no blank column to cut at: nothing is dropped",
       [&](DisplayTest& t) {
         std::vector<uint32_t> it;
         // Neighbouring character scalars have no blank between them, so the 40 columns offer no
         // place to cut and the strip ends at exactly 30.
         for (int k = 0; k < 40; ++k) it.push_back(t.chars(ET_WCHAR8, {}, a40.substr(k, 1)));
         return t.nvec(it);
       },
       30, {a40.substr(0, 30), "      " + a40.substr(30)}},
      {"nested with enclosed items cut exactly",
       [&](DisplayTest& t) { return t.nvec({t.str(a40.substr(0, 20)), t.str(a40.substr(20, 15))}); }, 30,
       {" " + a40.substr(0, 20) + "  " + a40.substr(20, 7), "      " + a40.substr(27, 8) + " "}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    used = 0;
    EXPECT_EQ(c.expected, session(c.make(*this), c.pw));
  }
}

TEST_F(DisplayTest, NumericCutLooksAtMost43ColumnsBack) {
  // A 60-character number text has no blank column: with ⎕PW 50 the cut is
  // made exactly at the width and no digit is lost.
  std::vector<uint32_t> it;
  const std::string digits = "123456789012345678901234567890123456789012345678901234567890";
  // Single character scalars stand side by side without blanks, so they act as one unbroken run of
  // 60 columns; the number added afterwards brings the first blank, in column 61, past the width
  // of 50.
  for (char c : digits) it.push_back(chars(ET_WCHAR8, {}, std::string(1, c)));
  it.push_back(scalar(ET_INT8, 7));
  const Lines out = session(nvec(it), 50);
  // Fatal, because the lines below index out[0] and out[1].
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(digits.substr(0, 50), out[0]);
  EXPECT_EQ("      " + digits.substr(50) + " 7", out[1]);
}

TEST_F(DisplayTest, SessionStreamsInterruptAndQuoteQuad) {
  const uint32_t m = arr(ET_INT8, {5, 1}, {1, 2, 3, 4, 5});
  Capture cap;
  cap.stop_after = 2;
  // The display function is called directly here because session() drops its return code.
  put_right(m);
  DisplayOptions o;
  o.output = &cap.out;
  EXPECT_EQ(DISPLAY_INTERRUPTED, display_session_value(o));
  EXPECT_EQ((Lines{"1", "2"}), cap.lines);
  // The output stream is flushed even when the display is cut short.
  EXPECT_EQ(1, cap.flushed);

  Capture err;
  o.output = &err.out;
  // The value is not stored again, so this also requires the interrupted display to have left the
  // right slot as it was.
  EXPECT_EQ(DISPLAY_DONE, display_error_value(o));
  EXPECT_EQ(5u, err.lines.size());
  EXPECT_EQ(2, err.streams[0]);
  EXPECT_EQ(2, err.flushed);

  // ⍞ output: no break after the last line, no folding.
  Capture qq;
  o.output = &qq.out;
  // A width of 30 would fold rows of 40 in the session; here both must come out whole.
  o.pw = 30;
  put_right(chars(ET_WCHAR8, {2, 40}, "x"));
  EXPECT_EQ(DISPLAY_DONE, display_quote_quad(o));
  EXPECT_EQ((Lines{std::string(40, 'x'), std::string(40, 'x')}), qq.lines);
  EXPECT_EQ((std::vector<bool>{true, false}), qq.breaks);
}

TEST_F(DisplayTest, ControlCharactersResolvedInMatrixAndFoldedSession) {
  // A newline goes down one row and keeps the column, so "de" starts under the column after the c.
  // A carriage return in the next case starts the new row at the left edge.
  EXPECT_EQ((Lines{"abc  ", "   de"}), matrix(str("abc\nde")));
  EXPECT_EQ((Lines{"abc", "de "}), matrix(str("abc\rde")));
  EXPECT_EQ((Lines{"_"}), matrix(str("a\b_")));  // no composition known: the new character wins
  // Folded session output is resolved before it is cut.
  const Lines out = session(str(std::string(35, 'x') + "\n" + "yy"), 30);
  EXPECT_EQ((Lines{std::string(30, 'x'), std::string(30, ' '), "      xxxxx  ", "           yy"}), out);
}

TEST_F(DisplayTest, EditorClassesBesideTheText) {
  put_right(nvec({scalar(ET_INT8, 12), chars(ET_WCHAR8, {}, "a"), str("bc")}));
  display_editor_value(DisplayOptions{});
  EXPECT_EQ((Lines{"12 a bc "}), rows_of(slot_pocket(sys_slot(SLOT_RESULT))));
  const Ref cls = slot_pocket(sys_slot(SLOT_LEFT));
  ASSERT_EQ(2u, pocket_rank(cls));
  const uint8_t* k = pocket_data_as<uint8_t>(cls);
  // One class for each of the eight columns of "12 a bc ": 5 under the digits of 12, 4 under the
  // characters and 0 under every blank.
  EXPECT_EQ((std::vector<uint8_t>{5, 5, 0, 4, 0, 4, 4, 0}), std::vector<uint8_t>(k, k + 8));
}

TEST_F(DisplayTest, FormatEachNumber) {
  put_right(vec(ET_FLOAT64, {1, 2.5, -3, 1e20}));
  format_each_number(DisplayOptions{});
  const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  ASSERT_EQ(4u, pocket_count(r));
  Lines items;
  // Each item is a vector of its own with only its own text, so the 1E20 does not affect how its
  // neighbours are written.
  for (uint32_t k = 0; k < 4; ++k) {
    const Ref it = W(pocket_data(r), k);
    EXPECT_EQ(ET_WCHAR8, pocket_etype(it));
    EXPECT_EQ(1u, pocket_rank(it));
    std::u32string s;
    // Items are 8-bit, so each byte is widened to one code point: AF becomes ¯, which utf8() then
    // writes as two bytes.
    for (uint32_t j = 0; j < pocket_count(it); ++j) s += pocket_data_as<uint8_t>(it)[j];
    items.push_back(utf8(s.data(), s.size()));
  }
  EXPECT_EQ((Lines{"1", "2.5", "¯3", "1E20"}), items);
}

TEST_F(DisplayTest, ValuesThatCannotBeShown) {
  DisplayOptions o;
  // This check has to come first, while nothing has been put in the right slot yet.
  EXPECT_EQ(EN_NONCE, error_of([&] { format_matrix(o); }));  // empty slot
  put_right(vec(ET_INT64, {1}));
  EXPECT_EQ(EN_NONCE, error_of([&] { format_matrix(o); }));
  // The unsupported type must be detected inside an item too, not just at the top level.
  put_right(nvec({vec(ET_INT8, {1}), vec(ET_INT64, {1})}));
  EXPECT_EQ(EN_NONCE, error_of([&] { format_matrix(o); }));
  // A nested array holding an empty reference: a value with no text.
  const uint32_t bad = keep(pocket_alloc(ET_NESTED, 1, 1));
  // Here the array type itself can be shown, so the error is EN_DOMAIN and not EN_NONCE.
  put_right(bad);
  EXPECT_EQ(EN_DOMAIN, error_of([&] { format_matrix(o); }));
}

TEST_F(DisplayTest, DeepNestingNeedsNoNativeRecursion) {
  uint32_t h = vec(ET_INT8, {1, 2});
  const int depth = 20000;
  Ref inner = get(h);
  // pool still holds the vector, so cur needs a second reference to hand on.
  pocket_ref(inner);
  // A single root is enough because each level owns the one inside it; keeping every level in pool
  // would exceed its 512 entries.
  LocalRoots cur(1);
  cur.set(0, inner);
  for (int k = 0; k < depth; ++k) {
    // The new scalar is allocated while cur still roots the inner value, which may move during the
    // call. Only then does take() pass that reference into the new item.
    const Ref p = pocket_alloc(ET_NESTED, 0, 1);
    W(pocket_data(p), 0) = cur.take(0);
    cur.set(0, p);
  }
  pocket_ref(cur.get(0));
  slot_set(sys_slot(SLOT_RIGHT), cur.get(0));
  const Lines out = matrix(keep(cur.take(0)));
  ASSERT_EQ(1u, out.size());
  // Each level adds a blank on both sides, so the single line is 20000 + 3 + 20000 characters
  // long.
  EXPECT_EQ(std::string(depth, ' ') + "1 2" + std::string(depth, ' '), out[0]);
}

TEST_F(DisplayTest, NoStalePointersWhenEveryAllocationMovesEverything) {
  const uint32_t v = nvec({vec(ET_FLOAT64, {1.5, 2}), str("ab"), arr(ET_INT8, {2, 2}, {1, 2, 3, 4})});
  // The expected text is produced before the debug flag is set, so a difference below can only
  // come from the flagged runs.
  const Lines expected = matrix(v);
  // Built before the flag goes on, so only formatting runs under it.
  const uint32_t e = vec(ET_FLOAT64, {1, 2.5});
  g_debug_countdown = 0;
  g_debug_flags = 0x20;
  EXPECT_EQ(expected, matrix(v));
  EXPECT_EQ(expected, session(v, 80));
  put_right(e);
  format_each_number(DisplayOptions{});
  EXPECT_EQ(2u, pocket_count(slot_pocket(sys_slot(SLOT_RESULT))));
  // The flag is global and would carry over into later tests. The checks above are EXPECT, not
  // ASSERT, so a failing one still gets here.
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
