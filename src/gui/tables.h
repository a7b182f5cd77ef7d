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

#include "gui/codes.h"

namespace tv::gui {

constexpr int TYPE_COUNT = kTypeCount;
constexpr int PROP_COUNT = kPropCount;

// Object types (the numbers APL never sees, but saved workspaces keep): the
// names of gui/codes.h under the spelling the object model uses.
enum ObjectType : int {
  T_ROOT = types::kRoot, T_FORM = types::kForm, T_BUTTON = types::kButton, T_STATIC = types::kStatic,
  T_EDIT = types::kEdit, T_LABEL = types::kLabel, T_MENUBAR = types::kMenuBar, T_MENU = types::kMenu,
  T_MENUITEM = types::kMenuItem, T_SEPARATOR = types::kSeparator, T_LIST = types::kList, T_GROUP = types::kGroup,
  T_SCROLL = types::kScroll, T_COMBO = types::kCombo, T_SM = types::kSM, T_MSGBOX = types::kMsgBox,
  T_FONT = types::kFont, T_FILEBOX = types::kFileBox, T_POLY = types::kPoly, T_TEXT = types::kText,
  T_PRINTER = types::kPrinter, T_BITMAP = types::kBitmap, T_ICON = types::kIcon, T_CURSOR = types::kCursor,
  T_IMAGE = types::kImage, T_CLIPBOARD = types::kClipboard, T_LOCATOR = types::kLocator, T_TIMER = types::kTimer,
  T_METAFILE = types::kMetafile, T_CLIP = types::kClip, T_CLASS = types::kClass, T_MDICLIENT = types::kMDIClient,
  T_SESSION = types::kSession, T_GRID = types::kGrid, T_SUBFORM = types::kSubForm, T_NAMESPACE = types::kNameSpace,
  T_MMCONTROL = types::kMMControl, T_OCXCLASS = types::kOCXClass, T_OCXCONTROL = types::kOCXControl,
  T_VBXCONTROL = types::kVBXControl, T_OLESERVER = types::kOLEServer, T_OLECLIENT = types::kOLEClient,
  T_TCPSOCKET = types::kTCPSocket, T_ACTIVEXCONTAINER = types::kActiveXContainer,
  T_ACTIVEXCONTROL = types::kActiveXControl, T_NETCLIENT = types::kNetClient, T_NETTYPE = types::kNetType,
  T_SESSIONSTATUS = types::kSessionStatus, T_SESSIONEDITOR = types::kSessionEditor,
  T_SESSIONSCRIPTCOMPILER = types::kSessionScriptCompiler, T_NETCONTROL = types::kNetControl,
};

// Property codes the code refers to by number (a name several codes share
// is the code meant here).
enum PropCode : int {
  P_TYPE = props::kType, P_CAPTION = props::kCaption, P_INTERVAL = props::kInterval12, P_ITEMS = props::kItems13,
  P_TEXT = props::kText15, P_POSN = props::kPosn16, P_POINTS = props::kPoints17, P_SIZE = props::kSize19,
  P_FILEMODE = props::kFileMode, P_STYLE = props::kStyle52, P_COORD = props::kCoord57, P_ALIGN = props::kAlign60,
  P_STATE = props::kState, P_BORDER = props::kBorder, P_JUSTIFY = props::kJustify66, P_ACTIVE = props::kActive,
  P_VISIBLE = props::kVisible, P_EVENT = props::kEvent, P_SELITEMS = props::kSelItems, P_SIZEABLE = props::kSizeable,
  P_DATA = props::kData, P_TEXTSIZE = props::kTextSize, P_EDGESTYLE = props::kEdgeStyle, P_HANDLE = props::kHandle,
  P_YRANGE = props::kYRange, P_XRANGE = props::kXRange, P_KEEPONCLOSE = props::kKeepOnClose,
  P_SORTITEMS = props::kSortItems, P_INTERVAL2 = props::kInterval422, P_METHODLIST = props::kMethodList,
  P_CHILDLIST = props::kChildList, P_EVENTLIST = props::kEventList, P_PROPLIST = props::kPropList,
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
