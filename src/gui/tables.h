// The vocabulary of the GUI objects: object types and their classes,
// property codes, which type has which property with which access, and which
// type may own which.
//
// The data is generated (tables.inc from tables.txt by
// scripts/gen_gui_tables.py) and constant. Type and property names are
// looked up without regard to case by ⎕WC, ⎕WG and ⎕WS, with case kept by
// namespace syntax (obj.Caption). Where several codes share a name, at most
// one of them is a property of any one type, so a name and a type give one
// code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::gui {

constexpr int TYPE_COUNT = 90;
constexpr int PROP_COUNT = 446;

// Object types (the numbers APL never sees, but saved workspaces keep).
enum ObjectType : int {
  T_ROOT = 0, T_FORM = 1, T_BUTTON = 2, T_STATIC = 3, T_EDIT = 4, T_LABEL = 5, T_MENUBAR = 6,
  T_MENU = 7, T_MENUITEM = 8, T_SEPARATOR = 9, T_LIST = 10, T_GROUP = 11, T_SCROLL = 12,
  T_COMBO = 13, T_SM = 14, T_MSGBOX = 15, T_FONT = 16, T_FILEBOX = 17, T_POLY = 18,
  T_TEXT = 21, T_PRINTER = 24, T_BITMAP = 25, T_ICON = 26, T_CURSOR = 27, T_IMAGE = 28,
  T_CLIPBOARD = 29, T_LOCATOR = 30, T_TIMER = 31, T_METAFILE = 32, T_CLIP = 33, T_CLASS = 34,
  T_MDICLIENT = 35, T_SESSION = 42, T_GRID = 43, T_SUBFORM = 44, T_NAMESPACE = 45,
  T_MMCONTROL = 53, T_OCXCLASS = 58, T_OCXCONTROL = 59, T_VBXCONTROL = 60, T_OLESERVER = 61,
  T_OLECLIENT = 62, T_TCPSOCKET = 64, T_ACTIVEXCONTAINER = 74, T_ACTIVEXCONTROL = 75,
  T_NETCLIENT = 83, T_NETTYPE = 84, T_SESSIONSTATUS = 85, T_SESSIONEDITOR = 86,
  T_SESSIONSCRIPTCOMPILER = 87, T_NETCONTROL = 88,
};

// Property codes the code refers to by number.
enum PropCode : int {
  P_TYPE = 0, P_CAPTION = 1, P_INTERVAL = 12, P_ITEMS = 13, P_TEXT = 15, P_POSN = 16,
  P_POINTS = 17, P_SIZE = 19, P_FILEMODE = 51, P_STYLE = 52, P_COORD = 57, P_ALIGN = 60,
  P_STATE = 62, P_BORDER = 65, P_JUSTIFY = 66, P_ACTIVE = 67, P_VISIBLE = 68, P_EVENT = 75,
  P_SELITEMS = 137, P_SIZEABLE = 140, P_DATA = 178, P_TEXTSIZE = 190, P_EDGESTYLE = 193,
  P_HANDLE = 197, P_YRANGE = 175, P_XRANGE = 176, P_KEEPONCLOSE = 321, P_SORTITEMS = 418,
  P_INTERVAL2 = 422, P_METHODLIST = 442, P_CHILDLIST = 443, P_EVENTLIST = 444,
  P_PROPLIST = 445,
};

// Access bits of the matrix.
enum PropAccess : uint8_t {
  PA_SET = 1,       // ⎕WS, assignment, and a positional value of ⎕WC
  PA_GET = 2,       // ⎕WG, reference
  PA_STYLE = 4,     // kept in the style words
  PA_CREATE = 8,    // ⎕WC
  PA_UNLISTED = 16, // left out of PropList
};

extern const char16_t* const kTypeNames[TYPE_COUNT];
extern const uint8_t kTypeClass[TYPE_COUNT];
extern const char16_t* const kPropNames[PROP_COUNT];
extern const uint8_t kPropMatrix[PROP_COUNT][TYPE_COUNT];
extern const uint8_t kOwnership[TYPE_COUNT][TYPE_COUNT];

inline uint8_t prop_access(int code, int type) { return kPropMatrix[code][type]; }
inline int class_of_type(int type) { return kTypeClass[type]; }
inline bool can_own(int parent_type, int child_type) { return kOwnership[parent_type][child_type] != 0; }

// A type name ignoring case, or -1.
int find_type(std::u32string_view name);
// The code of a property name that the type has with any bit of mask
// (ignoring case), or -1.
int find_prop(std::u32string_view name, int type, uint8_t mask);
// The same with case kept (namespace syntax: obj.caption is no property).
int find_prop_exact(const char16_t* name, uint32_t length, int type);
// Properties of a type that PropList shows, in code order.
int listed_prop_count(int type);

// Keyword lists: case-insensitive match of the whole text, -1 when none.
int keyword_index(const char16_t* const* words, int count, std::u32string_view text);
std::u32string to_u32(const char16_t* s);

extern const char16_t* const kStyleWords[59];
extern const char16_t* const kCoordWords[7];
extern const char16_t* const kAlignWords[12];
extern const char16_t* const kJustifyWords[5];
extern const char16_t* const kEdgeWords[8];
extern const char16_t* const kTranslateWords[4];
extern const char16_t* const kFileModeWords[2];
// The Style words a type accepts (positions into kStyleWords), and its
// default Style position.
bool style_accepted(int type, int position);
int style_default(int type);
// A word of a property a type keeps as style bits (ToolControl Style,
// CoolBand GripperMode …), case ignored: 1 with the word as it reads back
// (the first word of the same bits), 0 for a word it has not, -1 when the
// type keeps no words for the property.
int style_word(int type, int code, std::u32string_view text, std::u32string* word);

}  // namespace tv::gui
