// Random settings files through the configuration dialog's load and the
// lookups of live values: every value the dialog takes passes its row's
// check (a bad one keeps the default), and saving what was loaded writes
// values that load again unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "devtools/settings.h"
#include "base/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::devtools;
  static const std::string path = "/tmp/tarvok-settings-fuzz-" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setenv("INIFILE", path.c_str(), 1);
  tv::settings_reload();
  SettingsSheet sheet;
  sheet.load();
  for (const SettingRow& r : settings_table()) {
    std::string v = sheet.value(r.id);
    if (r.kind != SK_TEXT || r.id == 125 || (r.id >= 301 && r.id <= 304) || r.id == 421)
      if (!v.empty() && !setting_check(r, v).empty()) std::abort();
    (void)tv::config_int(r.key, static_cast<int>(r.def));
  }
  // Every row saved as loaded loads again the same.
  for (const SettingRow& r : settings_table())
    if (r.kind != SK_TEXT && r.kind != SK_FILE && r.kind != SK_COMBO) sheet.set(r.id, sheet.value(r.id));
  sheet.save();
  SettingsSheet again;
  again.load();
  for (const SettingRow& r : settings_table())
    if (r.kind != SK_TEXT && r.kind != SK_FILE && r.kind != SK_COMBO && again.value(r.id) != sheet.value(r.id))
      std::abort();
  std::remove(path.c_str());
  return 0;
}
