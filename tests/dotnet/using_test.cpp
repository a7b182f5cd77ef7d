// ⎕USING's texts for the bridge: the assembly list and the namespace list.
#include <gtest/gtest.h>

#include "dotnet/net.h"

namespace tv::dotnet {
namespace {

struct Case {
  std::vector<std::u16string> entries;
  std::u16string assemblies, namespaces;
};

TEST(UsingTexts, AssembliesAfterMscorlibAndNamespacesInOrder) {
  const Case cases[] = {
      {{u"System", u"System.Windows.Forms,System.Windows.Forms.dll"},
       u"mscorlib.dll,System.Windows.Forms.dll",
       u"System,System.Windows.Forms"},
      // A second empty namespace part is skipped; the first stands for bare names.
      {{u"", u"A", u"", u"B"}, u"mscorlib.dll", u",A,B"},
      {{}, u"mscorlib.dll", u""},
      // Everything after the first comma is the assembly part.
      {{u"N,a.dll,b", u",c.dll"}, u"mscorlib.dll,a.dll,b,c.dll", u"N,"},
      // A trailing comma goes.
      {{u"N,"}, u"mscorlib.dll", u"N"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.assemblies, using_assembly_text(c.entries));
    EXPECT_EQ(c.namespaces, using_namespace_text(c.entries));
  }
}

TEST(UsingTexts, AHandleOfAnUnloadedDomainHasNoContext) {
  BridgeContext c{};
  NetHandle h{0x4e455448, 0, &c, 0, 0, nullptr};
  EXPECT_EQ(nullptr, ctx_of(&h));
  c.usable = 1;
  EXPECT_EQ(&c, ctx_of(&h));
  EXPECT_EQ(nullptr, ctx_of(nullptr));
}

}  // namespace
}  // namespace tv::dotnet
