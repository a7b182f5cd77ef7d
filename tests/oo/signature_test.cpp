// :Signature and :Attribute statements are kept with their member (and
// class-level :Attribute with the class): none for a plain namespace.
#include <string>
#include <vector>

#include "engine/ns.h"
#include "oo/oo_internal.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

// Fixes small classes and namespaces through engine lines and reads back the signature and
// attribute records kept with them. A script first runs, then space finds the class by name in the
// root, and flat or a local lambda turns its records into strings that can be compared whole. The
// checks therefore cover the order of the records as well as their content. The scripts also call
// a method, to show that the statements do not disturb execution.
class SignatureTest : public EngineLinesTest {
 protected:
  // Gives 0 for an unknown name, which the tests rule out before trusting an empty list of
  // records.
  static Ref space(const std::u16string& name) {
    Ref sym = ns_symbol(ns_root(), name, false);
    return sym ? ns_of_ref(W(sym, 5)) : 0;
  }
  // A semicolon closes each record, so neighbouring ones cannot run together. A record with no
  // type, name or parameters, as from :Signature ∇, shows as a bare arrow and a semicolon.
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
       U"s,←'∇r←Bar x' ':Signature Double←I.Foo Double x' 'r←x+1' '∇' ':EndClass' ⋄ ⎕FIX s",
       U"(I ⎕CLASS ⎕NEW S).Foo 1"});
  // Foo called through the interface reaches Bar, which returns 1 + 1.
  EXPECT_EQ(std::vector<std::string>{"2"}, engine_lines_shown());
  Ref s = space(u"S");
  ASSERT_NE(0u, s);
  // The repeated statement is kept once.
  EXPECT_EQ((std::vector<std::u32string>{U"Int32←F", U"Int32", U"x", U"String[]", U"names", U";", U"←", U";"}),
            flat(s, U"F"));
  // G is public but has no statement, so it must not pick up those of F.
  EXPECT_TRUE(flat(s, U"G").empty());
  // A dotted name: the method implements that interface member.
  EXPECT_EQ((std::vector<std::u32string>{U"Double←I.Foo", U"Double", U"x", U";"}), flat(s, U"Bar"));
  run({U"⎕FIX ':Namespace N' '∇r←F x' ':Signature Int32←F Int32 x' 'r←x' '∇' ':EndNamespace'"});
  // The namespace must exist, or the empty result below would prove nothing.
  ASSERT_NE(0u, space(u"N"));
  EXPECT_TRUE(flat(space(u"N"), U"F").empty());
}

TEST_F(SignatureTest, AttributesKeepTypeValueAndTargetNewestFirst) {
  run({U"s←':Class A' ':Attribute Serializable' ':Attribute <Ret> Obsolete.Warn ''old'' 1' '∇r←F x'",
       U"s,←':Access Public' ':Attribute <Ret> Desc ''plain''' ':Attribute Num[] 2 3' 'r←x' '∇' '∇G' '∇' ':EndClass'",
       U"⎕FIX s ⋄ (⎕NEW A).F 5"});
  EXPECT_EQ(std::vector<std::string>{"5"}, engine_lines_shown());
  Ref a = space(u"A");
  ASSERT_NE(0u, a);
  // a is captured by reference, so the calls after it is looked up again read the new class.
  auto shown = [&](const std::u32string& member) {
    std::vector<std::u32string> out;
    for (const AttributeInfo& r : attributes_of(a, member)) {
      std::u32string v = U"-";
      // A dash marks an attribute written without a value.
      if (r.value) {
        // A character vector is enclosed; numbers stay as they are.
        Ref e = pocket_kind(r.value) == KIND_NESTED && pocket_rank(r.value) == 0 ? W(pocket_data(r.value), 0) : 0;
        // Text shows as itself after ⊂, other values as their item count: 'old' 1 gives #2. The
        // count is one character, so this works up to 9.
        v = e ? U"⊂" + pocket_chars(e) : U"#" + std::u32string(1, U'0' + pocket_count(r.value));
      }
      out.push_back(r.type + U"|" + v + U"|" + r.target);
    }
    return out;
  };
  // An empty member name asks for the class-level records; Obsolete.Warn was written after
  // Serializable and so comes first.
  EXPECT_EQ((std::vector<std::u32string>{U"Obsolete.Warn|#2|Ret", U"Serializable|-|"}), shown(U""));
  EXPECT_EQ((std::vector<std::u32string>{U"Num[]|#2|", U"Desc|⊂plain|Ret"}), shown(U"F"));
  EXPECT_TRUE(shown(U"G").empty());
  // ⎕FX in the class: the new function's records join, the others' stay.
  run({U"A.⎕FX 'r←K x' ':Attribute Tag 7' ':Signature Int32←K Int32 x' 'r←x'"});
  EXPECT_EQ((std::vector<std::u32string>{U"Tag|#1|"}), shown(U"K"));
  EXPECT_EQ((std::vector<std::u32string>{U"Int32←K", U"Int32", U"x", U";"}), flat(a, U"K"));
  EXPECT_EQ((std::vector<std::u32string>{U"Num[]|#2|", U"Desc|⊂plain|Ret"}), shown(U"F"));
  EXPECT_EQ((std::vector<std::u32string>{U"Obsolete.Warn|#2|Ret", U"Serializable|-|"}), shown(U""));
  // Fixed again, the class has the new script's records alone.
  run({U"⎕FIX ':Class A' ':Attribute Other' ':EndClass'",
       U"⎕FIX ':Namespace N' ':Attribute Kept' '∇r←F x' ':Attribute Desc 1' 'r←x' '∇' ':EndNamespace'"});
  // Fixing the script again replaces the class, so the earlier reference is not reused.
  a = space(u"A");
  EXPECT_EQ((std::vector<std::u32string>{U"Other|-|"}), shown(U""));
  EXPECT_TRUE(shown(U"F").empty());
  ASSERT_NE(0u, space(u"N"));
  EXPECT_TRUE(attributes_of(space(u"N"), U"").empty());
  EXPECT_TRUE(attributes_of(space(u"N"), U"F").empty());
}

}  // namespace
}  // namespace tv::test
