// Object Properties' parameter grid: the optional parameters stay the last
// ones whatever the developer ticks or moves, the menu offers what the
// current row allows, and the signature goes back as edited.
#include "devtools/paramgrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::devtools {
namespace {

class FakeSignature : public SignatureSource {
 public:
  std::vector<ParamRow> rows;
  bool net = false;
  std::vector<ParamRow> signature() override { return rows; }
  void set_signature(const std::vector<ParamRow>& r) override { rows = r; }
  bool dotnet() const override { return net; }
};

// The names of the rows, and their optional marks as a string of 0 and 1.
std::u32string pg_names(const ParamGrid& g) {
  std::u32string s;
  for (const ParamRow& r : g.rows()) s += r.name + U" ";
  return s;
}
std::string pg_marks(const ParamGrid& g) {
  std::string s;
  for (const ParamRow& r : g.rows()) s += r.optional ? '1' : '0';
  return s;
}

FakeSignature pg_four() {
  FakeSignature f;
  f.rows = {{U"Fn", U"VT_I4", U"", false}, {U"a", U"VT_I4", U"", false}, {U"b", U"VT_BSTR", U"", false},
            {U"c", U"VT_I4", U"", false}, {U"d", U"VT_I4", U"", false}};
  return f;
}

TEST(ParamGridTest, OptionalParametersStayTheLastOnes) {
  FakeSignature f = pg_four();
  ParamGrid g(f, 2);
  struct Step {
    int row;
    int command;     // 0: the optional box
    bool on;
    std::string marks;
  } steps[] = {
      {2, 0, true, "00111"},          // the second parameter ticked: the third and fourth too
      {3, 0, false, "00001"},         // the third cleared: the first three
      {4, PARAM_UP, false, "00001"},  // d moved up: still only the last one optional
      {1, PARAM_ALL_OPTIONAL, false, "01111"},
      {2, PARAM_DELETE, false, "0111"},
      {1, PARAM_NONE_OPTIONAL, false, "0000"},
      {3, 0, true, "0001"},
      {3, PARAM_ADD, false, "00011"},  // added among the optional ones: optional too
      {0, PARAM_UNDO, false, "0001"},
  };
  for (const Step& s : steps) {
    g.set_current(s.row);
    if (s.command) g.command(s.command);
    else g.set_optional(s.on);
    EXPECT_EQ(pg_marks(g), s.marks) << s.row << " " << s.command;
  }
  EXPECT_EQ(pg_names(g), U"Fn a d c ");
  g.apply();
  EXPECT_EQ(f.rows.size(), 4u);
  EXPECT_TRUE(f.rows[3].optional);
}

TEST(ParamGridTest, TheMenuOffersWhatTheRowAllows) {
  FakeSignature f = pg_four();
  ParamGrid g(f, 2);
  const int all[] = {PARAM_ADD, PARAM_DELETE, PARAM_ALL_OPTIONAL, PARAM_NONE_OPTIONAL, PARAM_UNDO,
                     PARAM_DOWN, PARAM_UP, PARAM_DELETE_ALL};
  auto offered = [&](int row) {
    g.set_current(row);
    std::string s;
    for (int c : all) s += g.enabled(c) ? '1' : '0';
    return s;
  };
  // add delete all none undo down up delete-all
  EXPECT_EQ(offered(0), "10110000");  // the function's own row: neither deleted nor moved
  EXPECT_EQ(offered(1), "11110101");  // the first parameter: not up
  EXPECT_EQ(offered(4), "11110011");  // the last: not down
  g.command(PARAM_DELETE_ALL);
  EXPECT_EQ(pg_names(g), U"Fn ");
  EXPECT_EQ(offered(0), "10001000");  // nothing to make optional; undo now possible
  // A page of kind 1: the function's row and the optional column read only.
  FakeSignature k = pg_four();
  ParamGrid one(k, 1);
  EXPECT_EQ(one.editor(0, 1), PARAM_READ_ONLY);
  EXPECT_EQ(one.editor(2, 3), PARAM_READ_ONLY);
  EXPECT_EQ(one.editor(2, 1), PARAM_EDIT_TYPE);
  EXPECT_EQ(g.editor(0, 1), PARAM_EDIT_TYPE);
  EXPECT_EQ(g.editor(0, 0), PARAM_READ_ONLY);
  one.set_current(1);
  EXPECT_FALSE(one.enabled(PARAM_ALL_OPTIONAL));
}

TEST(ParamGridTest, AnAddedParameterIsNamedAfterTheCountAndTyped) {
  for (bool net : {false, true}) {
    FakeSignature f = pg_four();
    f.rows.pop_back();  // a function of three parameters
    f.net = net;
    ParamGrid g(f, 2);
    g.set_current(0);  // added below the function's own row, never above it
    g.command(PARAM_ADD);
    EXPECT_EQ(g.rows()[0].name, U"Fn");
    EXPECT_EQ(g.rows()[1].name, U"Param4");
    EXPECT_EQ(g.rows()[1].type, net ? U"System.Array" : U"VT_VARIANT");
    EXPECT_EQ(g.current(), 1);
  }
}

}  // namespace
}  // namespace tv::devtools
