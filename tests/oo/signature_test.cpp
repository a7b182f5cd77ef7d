// :Signature statements are kept with their member: return type, declared
// name and parameters, an identical one once, none for a plain namespace.
#include <string>
#include <vector>

#include "engine/ns.h"
#include "oo/oo_internal.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class SignatureTest : public EngineLinesTest {
 protected:
  static Ref space(const std::u16string& name) {
    Ref sym = ns_symbol(ns_root(), name, false);
    return sym ? ns_of_ref(W(sym, 5)) : 0;
  }
  static std::vector<std::u32string> flat(Ref cls, const std::u32string& member) {
    std::vector<std::u32string> out;
    for (const SignatureInfo& s : signatures_of(cls, member)) {
      out.push_back(s.ret + U"←" + s.name);
      for (const std::u32string& p : s.params) out.push_back(p);
      out.push_back(U";");
    }
    return out;
  }
};

TEST_F(SignatureTest, RecordsKeepReturnTypeNameAndParameters) {
  run({U"⎕FIX ':Interface I' '∇r←Foo x' '∇' ':EndInterface'",
       U"s←':Class S : I' '∇r←F x' ':Access Public' ':Signature Int32←F Int32 x, String[] names'"
       U" ':Signature Int32←F Int32 x, String[] names' ':Signature ∇' '∇' '∇G' ':Access Public' '∇'",
       U"s,←'∇r←Bar x' ':Access Public' ':Signature Double←I.Foo Double x' 'r←x+1' '∇' ':EndClass' ⋄ ⎕FIX s",
       U"(I ⎕CLASS ⎕NEW S).Foo 1"});
  EXPECT_EQ(std::vector<std::string>{"2"}, engine_lines_shown());
  Ref s = space(u"S");
  ASSERT_NE(0u, s);
  // The repeated statement is kept once.
  EXPECT_EQ((std::vector<std::u32string>{U"Int32←F", U"Int32", U"x", U"String[]", U"names", U";", U"←", U";"}),
            flat(s, U"F"));
  EXPECT_TRUE(flat(s, U"G").empty());
  // A dotted name: the method implements that interface member.
  EXPECT_EQ((std::vector<std::u32string>{U"Double←I.Foo", U"Double", U"x", U";"}), flat(s, U"Bar"));
  run({U"⎕FIX ':Namespace N' '∇r←F x' ':Signature Int32←F Int32 x' 'r←x' '∇' ':EndNamespace'"});
  ASSERT_NE(0u, space(u"N"));
  EXPECT_TRUE(flat(space(u"N"), U"F").empty());
}

}  // namespace
}  // namespace tv::test
