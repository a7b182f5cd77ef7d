// The .NET Framework versions and the program configuration text.
#include "dotnet/frameworks.h"

namespace tv::dotnet {

namespace {
// The runtime version Mono reports for its 4.x profiles.
constexpr char16_t kMonoRuntime[] = u"v4.0.30319";
constexpr size_t kConfigLimit = 4096;
}  // namespace

bool framework_listed(const std::u16string& name) {
  if (name.size() > 255) return false;
  if (name.rfind(u"v2.0", 0) == 0) return true;
  // The prefix test is anchored at position 0, and only the exact name "v4.0" is refused: "v4" and
  // "v4.0.30319" both pass.
  return name.rfind(u"v4", 0) == 0 && name != u"v4.0";
}

int list_framework_versions(void (*fn)(const std::u16string&, void*), void* ctx) {
  const std::u16string installed[] = {kMonoRuntime};
  for (const std::u16string& name : installed)
    if (framework_listed(name)) fn(name, ctx);
  return 0;
}

std::vector<std::u16string> framework_versions() {
  std::vector<std::u16string> out;
  // The lambda captures nothing, so it converts to the plain function pointer; the vector reaches
  // it through ctx instead.
  list_framework_versions([](const std::u16string& n, void* c) { static_cast<std::vector<std::u16string>*>(c)->push_back(n); },
                          &out);
  return out;
}

std::u16string framework_config_text(const std::u16string& chosen) {
  if (chosen.empty()) return {};
  std::u16string v = chosen == u"v4" ? u"v4.0" : chosen;
  std::u16string t = u"<configuration>\r\n\t<startup useLegacyV2RuntimeActivationPolicy=\"true\">\r\n\t\t<supportedRuntime version=\"" +
                     v + u"\"/>\r\n\t</startup>\r\n\t<runtime>\r\n\t\t<NetFx40_LegacySecurityPolicy enabled=\"true\"/>\r\n\t</runtime>\r\n</configuration>\r\n";
  // The limit counts UTF-16 units, not bytes; a name framework_listed accepts, at most 255 units,
  // never reaches it.
  if (t.size() > kConfigLimit) t.resize(kConfigLimit);
  return t;
}

}  // namespace tv::dotnet
