// The class viewer: the structure of a class script as the Workspace
// Explorer shows it below the class. The class gets a folder for each kind
// of member its script holds ("[Constructors]", "[Fields]", "[Properties]",
// "[Methods]", "[Nested Classes]", "[Nested Namespaces]", "[Dfns]",
// "[Sections]"), each folder its members in name order, and a nested
// class, namespace or section its own folders. Read from the script's
// outline, so private members show too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::devtools {

// Item kinds: the class of the workspace, the folders and the members.
enum : int {
  CLASS_ITEM = 768,
  MEMBER_FIELD = 790, MEMBER_PROPERTY = 791, MEMBER_METHOD = 799, MEMBER_CLASS = 862, MEMBER_CONSTRUCTOR = 868,
  MEMBER_DFN = 869, MEMBER_SECTION = 870, MEMBER_NAMESPACE = 871,
  FOLDER_FIELDS = 890, FOLDER_PROPERTIES = 891, FOLDER_METHODS = 899, FOLDER_CLASSES = 962,
  FOLDER_CONSTRUCTORS = 968, FOLDER_DFNS = 969, FOLDER_SECTIONS = 970, FOLDER_NAMESPACES = 971,
};
// A folder or member below a class (the class item itself is not).
inline bool is_structure_kind(int kind) { return kind > CLASS_ITEM && kind < 1023; }

struct ClassNode {
  int kind = 0;
  std::u32string text;          // a folder's "[Methods]", a member's name
  int32_t first = -1, last = -1;  // a member's lines in the script (from 0)
  bool is_public = false;       // a method or field with public access
  std::vector<ClassNode> children;
};

// The folders of the script's outermost class (or namespace), none when
// the lines hold no such script.
std::vector<ClassNode> class_structure(const std::vector<std::u32string>& lines);

// The script a class namespace was fixed from (empty: none or no class).
std::vector<std::u32string> class_script(const std::u32string& full_name);

}  // namespace tv::devtools
