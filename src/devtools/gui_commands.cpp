/*
 * Ties command numbers, bracketed action names and input codes together through one constant table
 * searched from the top, so row order decides which row answers when a name or number occurs
 * twice. Key lookups consult a few fixed cases before the table. Two further functions take a
 * command number with a MenuContext and work out whether a menu item is enabled and how it reads.
 * The rest supplies and fills the short templates of message boxes; answers depend on the
 * arguments and constant data alone.
 */
#include "devtools/gui_commands.h"

#include <iterator>

#include "base/keys.h"

namespace tv {

namespace {

// The searches stop at the first hit, so order matters where entries repeat: "[Off]" gives 16392,
// not 16394, and "[Edit]" gives 16393, not 16424. Number 16448 is named "[ChooseColors]", though
// "[ChooseColours]" is accepted as input too. Putting a row above its twin changes those answers.
constexpr SessionCommandRow kRows[] = {
    {16397, "[SELoad]", 0},          {16398, "[SESave]", 0},           {16399, "[SESaveAs]", 0},
    {16385, "[WSClear]", 0},         {16386, "[WSLoad]", 0},           {16400, "[WSXLoad]", 0},
    {16387, "[WSSave]", 0},          {16388, "[WSSaveAs]", 0},         {16389, "[WSCopy]", 0},
    {16390, "[WSDrop]", 0},          {16391, "[Continue]", 0},         {16392, "[Off]", 0},
    {16393, "[Edit]", -43},          {16394, "[Off]", 0},              {16395, "[Abort]", -3},
    {16402, "[ObjDelete]", 0},       {17386, "[Help]", 0},             {16404, "[Undo]", -35},
    {16405, "[Redo]", -34},          {16406, "[Cut]", -21},            {16407, "[Paste]", -22},
    {16417, "[PasteUnicode]", 0},    {16416, "[PasteAnsi]", 0},        {16408, "[Copy]", -32},
    {16409, "[Move]", -33},          {16410, "[Delete]", -30},         {16411, "[Open]", -31},
    {16414, "[Find]", -37},          {16415, "[Replace]", -38},        {16424, "[Edit]", -43},
    {16425, "[Trace]", -44},         {16426, "[Execute]", -4},         {16413, "[Reformat]", -28},
    {16427, "[Interrupt]", 0},       {16428, "[ObjCopy]", 0},          {16429, "[ObjPaste]", 0},
    {16434, "[ToolsShow]", 0},       {16435, "[ToolsAuto]", 0},        {16436, "[LineNumbers]", -52},
    {16673, "[FunctionLineNumbers]", -52}, {16437, "[Configure]", 0},  {16440, "[NameList]", 0},
    {16439, "[Ontop]", 0},           {16441, "[Explorer]", 0},         {16672, "[LanguageBar]", 0},
    {16442, "[ObjProps]", 0},        {16443, "[WSSearch]", 0},         {16444, "[ClearTSM]", 0},
    {16445, "[CloseAll]", 0},        {16446, "[Status]", 0},           {16458, "[EventViewer]", 0},
    {16496, "[Threads]", 0},         {16494, "[Debugger]", 0},         {16497, "[TokenPool]", 0},
    {16495, "[Stack]", 0},           {16653, "[DisableTraps]", 0},     {16459, "[TarvokWeb]", 0},
    {16447, "[AutoStatus]", 0},      {16448, "[ChooseColors]", 0},     {16448, "[ChooseColours]", 0},
    {16452, "[MakeOCX]", 0},         {16453, "[AutoMakeOCX]", 0},      {16455, "[MakeAssembly]", 0},
    {16460, "[MakeMemoryAssembly]", 0}, {16457, "[MakeExe]", 0},       {16784, "[LangHelp]", 0},
    {16785, "[SeshHelp]", 0},        {16786, "[GUIHelp]", 0},          {16787, "[RelNotes]", 0},
    {16788, "[DocCenter]", 0},       {16484, "[NewLog]", 0},           {16485, "[OpenLog]", 0},
    {16486, "[SaveLog]", 0},         {16487, "[SaveLogAs]", 0},        {16488, "[PrintLog]", 0},
    {16489, "[PrintSetup]", 0},      {16490, "[PrintFnsInNS]", 0},     {16491, "[ObjPrint]", 0},
    {16492, "[Reset]", 0},           {16493, "[Editor]", 0},           {16494, "[Debugger]", 0},
    {1101, "[ExposeSession]", 0},    {1102, "[ExposeRoot]", 0},        {1104, "[ExposeGui]", 0},
    {16456, "[ResetDocking]", 0},    {263, "[ThreadsPauseOnError]", 0}, {259, "[ThreadsResumeAll]", 0},
    {258, "[ThreadsPauseAll]", 0},   {265, "[ThreadsRestartAll]", 0},  {262, "[ThreadsAutoRefresh]", 0},
    {16654, "[DataBreakpoint]", 0},  {16664, "[ChangeEditorType]", 0}, {16665, "[CloseAppDomain]", 0},
    {16666, "[ReExport]", 0},        {16670, "[ObjStop]", 0},          {16671, "[ObjHelp]", 0},
    {16674, "[AddAsField]", 0},      {16675, "[AddAsProperty]", 0},    {16676, "[AddAsMethod]", 0},
    {16677, "[MoveToClass]", 0},     {16692, "[OpenLink]", 0},         {16693, "[CopyLink]", 0},
    {16694, "[AlignComments]", 0},   {16655, "[SelectAll]", 0},
};

// Folds ASCII capitals only (65 becomes 97); other characters must match exactly, which is enough
// because the table's names are ASCII.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace

size_t command_count() { return std::size(kRows); }
// The index is not checked, so i must be below command_count().
const SessionCommandRow& command_row(size_t i) { return kRows[i]; }

// The whole name is compared (a name that only begins another, such as
// "[Edit" or "[Of", names nothing).
int action_to_command(const std::u32string& action) {
  for (const SessionCommandRow& r : kRows) {
    size_t n = 0;
    while (r.action[n] && n < action.size() && fold(static_cast<char32_t>(r.action[n])) == fold(action[n])) ++n;
    // Both texts must end at the same n. For "[Edit" the walk stops at n = 5 with "]" left in the
    // row, and an empty action stops at n = 0, so neither matches.
    if (!r.action[n] && n == action.size()) return r.command;
  }
  return 0;
}

std::u32string command_name(int command) {
  for (const SessionCommandRow& r : kRows)
    if (r.command == command) return std::u32string(r.action, r.action + std::char_traits<char>::length(r.action));
  return {};
}

int32_t command_key(int command) {
  // Commands that only send their key to the window (besides the rows
  // with a key).
  switch (command) {
    // These cases must come before the table: the rows of 16387 and 16394 hold key 0, and 16412
    // has no row at all.
    case 16387: return IC_FX;
    case 16394: return IC_EP;
    case 16412: return IC_DI;
    default: break;
  }
  for (const SessionCommandRow& r : kRows)
    if (r.command == command) return r.key;
  return 0;
}

bool command_enabled(int command, const MenuContext& m) {
  // While output is held only the interrupt runs.
  if (m.held) return command == 16427;
  // These four stay enabled while APL is busy, so this switch has to precede the busy test; below
  // it the interrupt would be disabled just when something is running.
  switch (command) {
    case 16427: case 16392: case 16458: case 16653: return true;
    default: break;
  }
  if (m.busy) return false;
  switch (command) {
    case 16387: return m.kind == 0 || (m.kind == 2 && !m.read_only);
    case 16395: return m.kind == 2 && !m.read_only;
    case 16404: return m.can_undo;
    case 16405: return m.can_redo;
    case 16445: return m.windows >= 2;
    case 16452: case 16453: return false;
    case 16413: case 16411: return m.kind == 2 && !m.read_only;
    // Admits the session as well as an editor, unlike the kind == 2 cases above.
    case 16415: case 16406: return m.kind != 1 && !m.read_only;
    // A number without a case of its own counts as enabled, even one that has no row in the table.
    default: return true;
  }
}

std::u32string command_caption(int command, const MenuContext& m) {
  if (command == 16404) return m.kind == 0 ? U"&Back" : U"&Undo";
  if (command == 16405) return m.kind == 0 ? U"&Fwd" : U"&Redo";
  return {};
}

// Makes one pass over the template and never rescans the argument, so a "%" inside an object's
// name comes out as it is.
std::u32string box_format(const std::u32string& tmpl, const std::u32string& arg) {
  std::u32string out;
  bool used = false;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // Tested before "%ls" so that an escaped percent wins: "%%ls" gives the text "%ls" and leaves
    // the argument unused.
    if (tmpl[i] == U'%' && i + 1 < tmpl.size() && tmpl[i + 1] == U'%') {
      out += U'%';
      ++i;
    } else if (!used && tmpl.compare(i, 3, U"%ls") == 0) {
      out += arg;
      used = true;
      i += 2;
    } else {
      out += tmpl[i];
    }
  }
  // The cut comes after the filling and counts characters, so a long argument costs the template
  // its tail: a name of 250 leaves room for 6 characters of what follows it.
  if (out.size() > 256) out.resize(256);
  return out;
}

const ConfirmTemplates& confirm_templates() {
  static const ConfirmTemplates t{U"Confirm Replace - %ls", U"%ls already exists. Do you want to replace it?",
                                  U"Existing object:\n%ls", U"Replace it with:\n%ls"};
  return t;
}

}  // namespace tv
