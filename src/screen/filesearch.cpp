/*
 * Completes a screen file's name with its extension and turns it into a path, probing the disk
 * only for the folders of the path setting; a name with a folder and the installation path are
 * returned unprobed.
 */
#include "screen/filesearch.h"

#include "base/config.h"
#include "platform/console.h"

namespace tv {

std::string screen_file_search(std::string name, const ScreenFileKind& kind, const std::string& skip) {
  if (name.empty()) return "";
  size_t sep = name.find_last_of(kind.name_seps);
  std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  if (last.find('.') == std::string::npos) name += kind.extension;
  if (name.find_first_of(kind.folder_marks) != std::string::npos) return name;
  char dirs[4096];
  if (config_str(kind.path_setting, "", dirs, sizeof dirs)) {
    std::string d = dirs;
    size_t p = 0;
    while (p <= d.size()) {
      size_t q = d.find_first_of(kind.path_seps, p);
      if (q == std::string::npos) q = d.size();
      std::string dir = d.substr(p, q - p);
      if (!dir.empty()) {
        std::string path = dir + "/" + name;
        std::string probe;
        // One byte is enough to probe: a file that is there but fails to read for another reason
        // still ends the search.
        if (path != skip && platform::file_read_small(path.c_str(), 1, &probe) != platform::READ_MISSING) return path;
      }
      p = q + 1;
    }
    return "";
  }
  char home[2048];
  if (!config_str("TARVOK", "", home, sizeof home)) return "";
  return std::string(home) + "/" + kind.home_folder + "/" + name;
}

}  // namespace tv
