// The configuration dialog's .NET Framework page: the framework versions
// its list offers (dotnet/frameworks.h), the text of the program
// configuration file for the version chosen, and that file beside the
// program (its full name with ".config" after it), written or removed as the
// page's check box says when the dialog's changes are saved.
#pragma once
#include <string>
#include <vector>

namespace tv::devtools {

// The page's fields: the version list (the settings row DotNetVer), the
// file's text, and whether the file is used.
constexpr int NETCFG_VERSION = 700, NETCFG_TEXT = 701, NETCFG_USE = 702;

// The versions listed; a stored choice no longer listed is kept first.
std::vector<std::u32string> net_version_choices(const std::u32string& stored);
// The file's text for a version; empty for none.
std::u32string net_config_text(const std::u32string& version);
// The program configuration file's name, and whether it is there.
std::u16string net_config_path();
bool net_config_exists();
// Saves the check box: checked, the text (at most 2048 bytes of UTF-8) is
// written, an existing file replaced once the user agrees ("The
// configuration file exists. OK to overwrite?", remembered under
// IgnoreConfigFileOverwrite); unchecked, an existing file is removed after
// the same question. A failed write says why and leaves no file. False
// when the file is not as asked.
bool net_config_save(bool use, const std::u32string& text);

}  // namespace tv::devtools
