// Where a screen file (a format file, a translate file) is found: a name
// with a folder is taken as it is; otherwise the folders of a path setting
// are tried in order (the first holding the file wins), or, without that
// setting, a folder under the installation.
#pragma once

#include <string>

namespace tv {

struct ScreenFileKind {
  const char* extension;     // added when the name's last part has no dot: ".TFT"
  const char* name_seps;     // what ends a folder part in the name: "/\\"
  const char* folder_marks;  // a name holding one of these names its folder: "/"
  const char* path_setting;  // the setting listing folders: "APLFMT"
  const char* path_seps;     // what separates them: ";:"
  const char* home_folder;   // under the installation ($TARVOK): "aplfmt"
};

// The path of the named file, or "" when the folders listed hold none (skip:
// a path never taken, "" for none).
std::string screen_file_search(std::string name, const ScreenFileKind& kind, const std::string& skip = "");

}  // namespace tv
