// Object Properties' export pages: names added and removed through an
// export-record interface (one of the test's, and an OLEServer's).
#include "devtools/exports.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Names = std::vector<std::u32string>;

// Keeps the exported names in memory, so the tests can see what export_add and export_remove pass
// to set_exported and how often. The page number is ignored: one list serves all pages. Candidates
// are worked out from the list at each call, so a removed name comes back by itself. The later
// fixture repeats the checks on an OLEServer in the engine.
struct TestRecords : ExportRecords {
  Names all{U"Bar", U"Foo"}, list;
  int writes = 0;
  Names exported(int) override { return list; }
  Names candidates(int) override {
    Names out;
    // Keeps the order of `all`, whatever the order of removal; a listed name outside `all`, such
    // as Foo2, never becomes a candidate.
    for (const auto& n : all)
      if (std::find(list.begin(), list.end(), n) == list.end()) out.push_back(n);
    return out;
  }
  void set_exported(int, const Names& names) override {
    list = names;
    ++writes;
  }
};

TEST(ExportPagesTest, NamesOfLettersAndDigitsOnly) {
  struct Case {
    const char32_t* name;
    bool refused;
  };
  // Neither accepted name is among the candidates, and 9lives shows that a leading digit passes.
  const Case cases[] = {{U"a_b", true}, {U"", true}, {U"a b", true}, {U"⍺", true}, {U"#.a", true},
                        {U"Foo2", false}, {U"9lives", false}};
  for (const Case& c : cases) {
    // Fresh for each case, so `writes` counts one call only.
    TestRecords r;
    std::u32string why = export_add(r, EXPORT_METHODS, c.name);
    EXPECT_EQ(c.refused ? U"Cannot export an object of this name" : U"", why);
    EXPECT_EQ(c.refused ? 0 : 1, r.writes) << "a refused name writes nothing";
  }
}

TEST(ExportPagesTest, RemovingGivesTheNameBack) {
  TestRecords r;
  EXPECT_EQ(U"", export_add(r, EXPORT_METHODS, U"Foo"));
  EXPECT_EQ(U"", export_add(r, EXPORT_METHODS, U"Bar"));
  EXPECT_EQ((Names{U"Foo", U"Bar"}), r.list) << "in the order added";
  EXPECT_EQ(Names{}, r.candidates(EXPORT_METHODS));
  export_add(r, EXPORT_METHODS, U"Foo");
  EXPECT_EQ(2, r.writes) << "a name listed already is left as it is";
  export_remove(r, EXPORT_METHODS, U"Foo");
  EXPECT_EQ(Names{U"Bar"}, r.list);
  EXPECT_EQ(Names{U"Foo"}, r.candidates(EXPORT_METHODS)) << "a candidate again";
}

class OleExportsTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::u32string& line) {
    // Drops what earlier lines showed, so the result holds this line's output alone.
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
};

TEST_F(OleExportsTest, AnOleServersExportedProperties) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo x' 'r←x'", U"S.⎕FX 'r←Bar x' 'r←x'", U"S.v←1", U"'F'⎕WC'Form'('Visible' 0)"});
  EXPECT_EQ(nullptr, ole_export_records(U"#.F")) << "a Form exports nothing";
  EXPECT_EQ(nullptr, ole_export_records(U"#.none"));
  std::unique_ptr<ExportRecords> r = ole_export_records(U"#.S");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ((Names{U"Bar", U"Foo"}), r->exported(EXPORT_METHODS)) << "without a list every function";
  EXPECT_EQ(Names{U"v"}, r->exported(EXPORT_PROPERTIES));
  EXPECT_EQ(Names{}, r->candidates(EXPORT_METHODS));
  // No list is set yet, so the remaining name is taken from the default: Bar and Foo less Foo
  // leaves Bar, now an explicit list.
  export_remove(*r, EXPORT_METHODS, U"Foo");
  EXPECT_EQ(Names{U"Bar"}, r->exported(EXPORT_METHODS));
  EXPECT_EQ(Names{U"Foo"}, r->candidates(EXPORT_METHODS));
  // Match compares structure too: 1 needs a one-element vector holding the vector 'Bar'.
  EXPECT_EQ((std::vector<std::string>{"1"}), shows(U"(,⊂,'Bar')≡'S'⎕WG'ExportedFns'")) << "the object's own list";
  EXPECT_EQ(U"Cannot export an object of this name", export_add(*r, EXPORT_METHODS, U"a_b"));
  EXPECT_EQ(Names{U"Bar"}, r->exported(EXPORT_METHODS));
  // S has no function or variable Ping, yet an event of that name is accepted.
  EXPECT_EQ(U"", export_add(*r, EXPORT_EVENTS, U"Ping"));
  EXPECT_EQ(Names{U"Ping"}, r->exported(EXPORT_EVENTS));
  // An emptied list must stay distinct from no list, or Bar and Foo would both return.
  export_remove(*r, EXPORT_METHODS, U"Bar");
  EXPECT_EQ(Names{}, r->exported(EXPORT_METHODS)) << "none left";
}

}  // namespace
}  // namespace tv::test
