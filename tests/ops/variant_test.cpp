// variant_apply with a table and handler of the test's own: the forms of a
// specification, exact names, principal values, named values, layers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "ops/variant.h"
#include "sysfn/dmx.h"
#include "sysfn/sysfn_fixture.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

const VariantOption kTable[] = {{1, U"Whitespace"}, {2, U"Markup"}, {3, U"Count"}, {0, nullptr}};
const VariantOption kValues[] = {{1, U"Preserve"}, {2, U"Strip"}, {0, nullptr}};

// What the handler saw: (index, value code or number).
using Seen = std::vector<std::pair<int, int>>;

void handler(int index, Ref value, void* data) {
  auto* seen = static_cast<Seen*>(data);
  int v;
  if (index == 3 || index == 0) {
    v = static_cast<int>(*at<int32_t>(pocket_data(value)));
  } else {
    v = variant_value(kValues, value);
  }
  seen->emplace_back(index, v);
}

class VariantTest : public SysTest {
 protected:
  // Arrays the test builds are kept here and released at the end.
  std::vector<Ref> made_;
  void TearDown() override {
    for (Ref r : made_) pocket_release(r);
    made_.clear();
    SysTest::TearDown();
  }
  Ref text(const std::u32string& s) { return chars_pocket(s); }
  Ref num(int n) { return scalar_int32(n); }
  // A nested vector of the items (references taken over).
  Ref vec(std::vector<Ref> items) {
    Ref v = pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) W(pocket_data(v), static_cast<uint32_t>(i)) = items[i];
    return v;
  }
  // f⍠spec over an inner function value (the reference to inner is taken over).
  Ref layer(Ref inner, Ref spec) {
    Ref f = fn_pocket_new(252);
    W(f, 3) = inner;
    W(f, 5) = spec;
    return f;
  }
  Ref base() { return fn_pocket_new(249); }
  Seen apply(Ref derived, bool principal = false) {
    made_.push_back(derived);
    Seen seen;
    variant_apply(derived, kTable, principal, handler, &seen);
    return seen;
  }
  // The message a failing application gives, as its catalogue number and text.
  std::pair<int, std::u32string> failure(Ref derived, bool principal = false) {
    made_.push_back(derived);
    Seen seen;
    try {
      variant_apply(derived, kTable, principal, handler, &seen);
    } catch (const AplError& e) {
      EXPECT_EQ(EN_DOMAIN, e.en);
      g_services.build_dmx(e.en, e.msgno, e.oserr, e.file, e.line);
      return {e.msgno, dmx_text(DMXP_MESSAGE)};
    }
    return {0, U""};
  }
};

TEST_F(VariantTest, OnePairAndAVectorOfPairs) {
  EXPECT_EQ((Seen{{1, 2}}), apply(layer(base(), vec({text(U"Whitespace"), text(U"Strip")}))));
  EXPECT_EQ((Seen{{1, 1}, {2, 2}, {3, 7}}),
            apply(layer(base(), vec({vec({text(U"Whitespace"), text(U"Preserve")}),
                                     vec({text(U"Markup"), text(U"Strip")}), vec({text(U"Count"), num(7)})}))));
}

TEST_F(VariantTest, PrincipalValueAllowedOrRefused) {
  EXPECT_EQ((Seen{{0, 5}}), apply(layer(base(), num(5)), true));
  auto f = failure(layer(base(), num(5)), false);
  EXPECT_EQ(2, f.first);
  EXPECT_EQ(U"Invalid use of variant: no principal option defined for this function", f.second);
}

TEST_F(VariantTest, NamesAndValuesAreExact) {
  auto f = failure(layer(base(), vec({text(U"whitespace"), text(U"Strip")})));
  EXPECT_EQ(2, f.first);
  EXPECT_EQ(U"Invalid use of variant: 'whitespace': invalid option", f.second);
  f = failure(layer(base(), vec({text(U"Foo"), num(1)})));
  EXPECT_EQ(U"Invalid use of variant: 'Foo': invalid option", f.second);
  f = failure(layer(base(), vec({text(U"Whitespace"), text(U"Squash")})));
  EXPECT_EQ(U"Invalid use of variant: 'Squash': invalid value", f.second);
  // A value that is not characters where a named value is wanted.
  f = failure(layer(base(), vec({text(U"Whitespace"), num(1)})));
  EXPECT_EQ(25, f.first);
  EXPECT_EQ(U"Invalid use of variant: bad option value", f.second);
}

TEST_F(VariantTest, MalformedSpecifications) {
  // A simple vector is neither a lone value nor pairs; a vector of a pair
  // and a number has an item that is no pair.
  auto f = failure(layer(base(), text(U"ab")), true);
  EXPECT_EQ(2, f.first);
  f = failure(layer(base(), vec({vec({text(U"Count"), num(1)}), num(3)})));
  EXPECT_EQ(2, f.first);
  EXPECT_EQ(U"Invalid use of variant: option name and value expected", f.second);
}

TEST_F(VariantTest, TheInnermostLayerIsDeliveredLast) {
  // (f⍠('Count' 1))⍠('Count' 2): the outer layer first, the inner one last.
  Ref inner = layer(base(), vec({text(U"Count"), num(1)}));
  EXPECT_EQ((Seen{{3, 2}, {3, 1}}), apply(layer(inner, vec({text(U"Count"), num(2)}))));
  EXPECT_TRUE(apply(base()).empty());
}

}  // namespace
}  // namespace tv::test
