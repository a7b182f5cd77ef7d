/*
 * Keeps the program's .NET configuration file in step with a check box and an edited text. The
 * file's path is worked out anew from the running program's path at each call, so the existence
 * test and the save mean the same file. Saving first asks about an existing file and deletes it,
 * and only then writes a new one, so a refusal leaves the old file as it was. The version list and
 * the file's text come from the framework layer, with conversions between UTF-16 and UTF-32 on the
 * way.
 */
#include "devtools/netconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dotnet/frameworks.h"
#include "gui/popups.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::devtools {

namespace netconfig {

constexpr size_t kTextBytes = 2048;
const char32_t* const kCaption = U"Tarvok APL Configuration";

std::u32string u32_of(const std::u16string& s) { return utf32_of(s); }
std::u16string u16_of(const std::u32string& s) { return utf16_of(s); }

// An existing file goes once the user agrees; false when it stays.
bool remove_existing(const std::u16string& path) {
  // The test works out the path itself, so the argument must be the one net_config_path gives.
  if (!net_config_exists()) return true;
  if (gui::dont_ask_message_box(U"The configuration file exists. OK to overwrite?", kCaption, gui::MB_YESNO,
                                gui::ID_YES, "IgnoreConfigFileOverwrite") != gui::ID_YES)
    return false;
  if (platform::os_remove(path.c_str()) != 0) {
    gui::show_message_box(U"Could not delete config file", kCaption, gui::MB_OK, gui::ID_OK);
    return false;
  }
  return true;
}

}  // namespace netconfig

std::vector<std::u32string> net_version_choices(const std::u32string& stored) {
  std::vector<std::u32string> out;
  for (const std::u16string& v : dotnet::framework_versions()) out.push_back(netconfig::u32_of(v));
  // An empty choice counts as listed, so no blank entry is put in front.
  bool listed = stored.empty();
  for (const std::u32string& v : out) listed |= v == stored;
  if (!listed) out.insert(out.begin(), stored);
  return out;
}

std::u32string net_config_text(const std::u32string& version) {
  return netconfig::u32_of(dotnet::framework_config_text(netconfig::u16_of(version)));
}

std::u16string net_config_path() {
  std::string p = platform::program_path();
  if (p.empty()) return {};
  p += ".config";
  // UTF-16 takes no more units than UTF-8 takes bytes, so this room is enough; the resize then
  // cuts it to the length returned.
  std::u16string out(p.size() + 1, u'\0');
  out.resize(platform::utf8_to_utf16(out.data(), out.size(), p.c_str()));
  return out;
}

bool net_config_exists() {
  std::u16string p = net_config_path();
  return !p.empty() && platform::os_access(p.c_str(), 0) == 0;
}

bool net_config_save(bool use, const std::u32string& text) {
  using namespace netconfig;
  std::u16string path = net_config_path();
  if (path.empty()) return false;
  if (!remove_existing(path)) return false;
  if (!use) return true;
  std::string bytes;
  for (char32_t c : text) {
    std::string one;
    utf8_append(one, c);
    // The limit falls between whole characters: with 2047 bytes held, a two-byte character ends
    // the text at 2047.
    if (bytes.size() + one.size() > kTextBytes) break;
    bytes += one;
  }
  errno = 0;
  FILE* f = platform::os_fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int err = errno;
  // Buffered bytes may reach the disk only at the close, so its failure counts too; an earlier
  // write error keeps its own number.
  if (f && std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) return true;
  // A partly written file goes; err was saved before this call could change errno.
  if (f) platform::os_remove(path.c_str());
  std::string why = std::strerror(err);
  gui::show_message_box(U"There was a problem writing configuration information to \"" + u32_of(path) +
                            U"\".\r\nPlease check the file and its location.\r\nThe error returned was " +
                            utf8_decode(std::to_string(err).c_str()) + U" (\"" + utf8_decode(why.c_str()) + U"\")",
                        kCaption, gui::MB_OK, gui::ID_OK);
  return false;
}

}  // namespace tv::devtools
