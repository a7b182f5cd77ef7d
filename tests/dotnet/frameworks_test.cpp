// The framework versions listed and the configuration text made for one.
#include <gtest/gtest.h>

#include "dotnet/frameworks.h"

namespace tv::dotnet {
namespace {

// The match is exact: "v4" and "v4.0.30319" are listed while "v4.0" between them is not, and a
// capital "V4" is refused.
TEST(Frameworks, VersionKeysAreListedByTheirNames) {
  struct Case {
    const char16_t* name;
    bool listed;
  } cases[] = {{u"v2.0.50727", true}, {u"v4", true}, {u"v4.0.30319", true}, {u"v4.0", false},
               {u"v3.5", false},      {u"v1.1.4322", false}, {u"", false},     {u"V4", false}};
  // gtest's message stream has no readable form for char16_t text, so the name is narrowed unit by
  // unit; that loses nothing because these names are ASCII.
  for (const Case& c : cases) EXPECT_EQ(c.listed, framework_listed(c.name)) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  EXPECT_EQ(std::vector<std::u16string>{u"v4.0.30319"}, framework_versions());
}

TEST(Frameworks, TheConfigurationTextNamesTheChosenRuntime) {
  const std::u16string want =
      u"<configuration>\r\n\t<startup useLegacyV2RuntimeActivationPolicy=\"true\">\r\n\t\t<supportedRuntime "
      u"version=\"v4.0.30319\"/>\r\n\t</startup>\r\n\t<runtime>\r\n\t\t<NetFx40_LegacySecurityPolicy "
      u"enabled=\"true\"/>\r\n\t</runtime>\r\n</configuration>\r\n";
  EXPECT_EQ(want, framework_config_text(u"v4.0.30319"));
  // The key "v4" is not written out as it stands: the version attribute becomes "v4.0".
  std::u16string v4 = framework_config_text(u"v4");
  EXPECT_NE(std::u16string::npos, v4.find(u"version=\"v4.0\"/>"));
  EXPECT_EQ(u"", framework_config_text(u""));  // nothing chosen: no text
}

}  // namespace
}  // namespace tv::dotnet
