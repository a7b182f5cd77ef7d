// The GTK session's cells by the colour scheme: the element each character
// of a window paints with, idioms, and when a scheme is in use at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "devtools/colourdlg.h"
#include "editor/colour.h"
#include "editor/edit.h"
#include "editor/tracer.h"
#include "gui/backend/session_screen.h"
#include "base/config.h"
#include "devtools/gui_colours.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

// The foreground element of each character of a line of a function.
std::vector<int> elements(const std::u32string& line, bool idioms, bool current = false) {
  editor::EditRecord r;
  r.type = editor::EDT_FUNCTION;
  std::vector<uint8_t> cls = editor::colour_text_lines({line}, 0)[0];
  std::vector<uint32_t> attrs;
  scheme_text_colours(r, line, &cls, current, attrs, idioms);
  std::vector<int> out;
  for (size_t k = 0; k < line.size(); ++k) {
    EXPECT_TRUE(attrs[k] & gui::ATTR_SCHEME);
    EXPECT_EQ((attrs[k] >> 8) & 0xFF, (attrs[k] >> 16) & 0xFF) << "an element's own background";
    out.push_back(static_cast<int>((attrs[k] >> 8) & 0xFF));
  }
  return out;
}

TEST(GuiColours, EachCharacterTakesItsElement) {
  struct Case {
    std::u32string line;
    size_t at;
    int element;
  };
  const Case cases[] = {
      {U"x←1+'ab' ⍝ c", 0, 135},  // a global name
      {U"x←1+'ab' ⍝ c", 1, 132},  // a primitive
      {U"x←1+'ab' ⍝ c", 2, 136},  // a number
      {U"x←1+'ab' ⍝ c", 5, 139},  // a character constant
      {U"x←1+'ab' ⍝ c", 8, 254},  // a blank: the background
      {U"x←1+'ab' ⍝ c", 10, 137}, // a comment, its blanks too
      {U"⎕IO←0 ⋄ ⎕DL 1", 0, 141},
      {U"⎕IO←0 ⋄ ⎕DL 1", 9, 131},
      {U"f←{⍺⍺ ⍵⍵ ⍺}", 3, 144},   // a monadic operator's operand
      {U"f←{⍺⍺ ⍵⍵ ⍺}", 6, 143},   // a dyadic operator's right operand
      {U"f←{⍺⍺ ⍵⍵ ⍺}", 9, 134},   // an argument
      {U":If x", 0, 129},          // an :If without its end
      {U"⎕NOSUCH", 0, 129},
  };
  for (const Case& c : cases) EXPECT_EQ(c.element, elements(c.line, false)[c.at]) << "at " << c.at;
  for (int e : elements(U"x←1 ⍝ c", false, true)) EXPECT_EQ(255, e) << "a tracer's current line";
}

TEST(GuiColours, APendentOrSuspendedCallsGroundAndGuiNames) {
  editor::EditRecord r;
  r.type = editor::EDT_FUNCTION;
  const std::u32string line = U"x←f.Caption ⍝ c";
  std::vector<uint8_t> cls = editor::colour_text_lines({line}, 0, true)[0];
  struct Case {
    int state;
    uint8_t ground;
  };
  const Case cases[] = {{editor::CALL_NONE, 254}, {editor::CALL_PENDENT, 253}, {editor::CALL_SUSPENDED, 252}};
  for (const Case& c : cases) {
    std::vector<uint32_t> attrs;
    scheme_text_colours(r, line, &cls, false, attrs, false, c.state);
    EXPECT_EQ(scheme_cell(135, c.ground == 254 ? 135 : c.ground), attrs[0]) << "a name over the call's ground";
    EXPECT_EQ(scheme_cell(145, c.ground == 254 ? 145 : c.ground), attrs[4]) << "a GUI property";
    EXPECT_EQ(scheme_cell(c.ground, c.ground), attrs[11]) << "a blank";
    EXPECT_EQ(scheme_cell(c.ground, c.ground), attrs.back()) << "past the end";
    scheme_text_colours(r, line, &cls, true, attrs, false, c.state);
    EXPECT_EQ(scheme_cell(255, 255), attrs[0]) << "the traced line stays";
  }
}

TEST(GuiColours, IdiomsInTheirOwnColourWhenAsked) {
  struct Case {
    std::u32string line;
    const char* idiom;  // 'i' where the idiom's colour shows
  };
  const Case cases[] = {
      {U"n←⍴⍴x", "..ii."},
      {U"n←⍴ ⍴x", "..iii."},          // blanks inside it too
      {U"n←'⍴⍴'", "......"},          // not in a string
      {U"n←10=⍴x", "......."},        // not from inside a number
      {U"n←+/∧\\' '=x", "..iiiiiiii."},  // a string belongs to the pattern
      {U"⍴⍴x ⍝ ⍴⍴", "ii......"},
  };
  for (const Case& c : cases) {
    std::vector<int> on = elements(c.line, true), off = elements(c.line, false);
    ASSERT_EQ(std::string(c.idiom).size(), c.line.size());
    for (size_t k = 0; k < c.line.size(); ++k) {
      bool want = c.idiom[k] == 'i';
      EXPECT_EQ(want, on[k] == 147) << "character " << k << " of pattern " << c.idiom;
      EXPECT_NE(147, off[k]) << "idioms not asked for";
    }
  }
}

TEST(GuiColours, AVariableByItsKind) {
  struct Case {
    uint32_t type, read_only;
    int element;
  };
  const Case cases[] = {{editor::EDT_CHAR_VECTOR, 0, 232}, {editor::EDT_CHAR_MATRIX, 0, 236},
                        {editor::EDT_NUMERIC, 0, 239},     {editor::EDT_MIXED, 0, 241},
                        {editor::EDT_NESTED, 0, 242},      {editor::EDT_OR, 0, 245},
                        {editor::EDT_CHAR_MATRIX, 1, 237}};
  for (const Case& c : cases) {
    editor::EditRecord r;
    r.type = c.type;
    r.read_only = c.read_only;
    std::vector<uint32_t> attrs;
    scheme_text_colours(r, U"ab", nullptr, false, attrs, false);
    ASSERT_EQ(3u, attrs.size()) << "and one for the cells past the end";
    for (uint32_t a : attrs) EXPECT_EQ(scheme_cell(static_cast<uint8_t>(c.element), static_cast<uint8_t>(c.element)), a);
  }
}

TEST(GuiColours, ASchemeIsInUseWhileTheDisplaySetIsNotBlackOnWhite) {
  std::string dir = ::testing::TempDir() + "tarvok_guicolours_" + std::to_string(getpid());
  tv::test::fresh_dir(dir);
  ASSERT_EQ(0, system(("mkdir -p " + dir + "/tarvok").c_str()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  unsetenv("INIFILE");
  std::ofstream(dir + "/tarvok/settings") << "";
  settings_reload();
  devtools::colour_display_reset();
  scheme_forget();
  EXPECT_FALSE(scheme_follow(nullptr)) << "no scheme configured";
  devtools::colour_display().bg[250] = devtools::Rgb{0, 0, 64};
  EXPECT_TRUE(scheme_follow(nullptr)) << "a colour changed (Apply in the dialog)";
  devtools::colour_display().bg[250] = devtools::Rgb{255, 255, 255};
  EXPECT_FALSE(scheme_follow(nullptr)) << "back to black on white";
  // A scheme configured in the settings file is in use from the start.
  std::vector<devtools::SchemeRecord> recs = {{250, true, {0, 0, 64}}, {250, false, {255, 255, 0}}};
  std::ofstream(dir + "/tarvok/settings") << "Colours\\SchemeName=Night\n"
                                          << "Colours\\Schemes\\Night\\Data=" << devtools::scheme_encode(recs) << "\n";
  settings_reload();
  devtools::colour_display_reset();
  EXPECT_TRUE(scheme_follow(nullptr));
  devtools::colour_display_reset();
  scheme_forget();
  unsetenv("XDG_CONFIG_HOME");
  settings_reload();
  drop_dir(dir);
}

}  // namespace
}  // namespace tv::test
