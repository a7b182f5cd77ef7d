// The .NET Framework versions a program may be configured to run on, and
// the program configuration file's text for one (frameworks.cpp).
#pragma once
#include <string>
#include <vector>

namespace tv::dotnet {

// Whether a version key's name is listed: one beginning with "v2.0", or
// with "v4" but not "v4.0" itself.
bool framework_listed(const std::u16string& name);
// Calls fn with each listed name of the installed versions (Mono's runtime
// answers for version 4: "v4.0.30319"); 0, as a registry walk that worked.
int list_framework_versions(void (*fn)(const std::u16string& name, void* ctx), void* ctx);
// The listed versions as a list (the configuration dialog's choices).
std::vector<std::u16string> framework_versions();
// The configuration text for the version chosen ("v4" alone stands for
// "v4.0"); empty when none is chosen.
std::u16string framework_config_text(const std::u16string& chosen);

}  // namespace tv::dotnet
