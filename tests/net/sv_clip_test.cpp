// The clipboard link by name, as the session's object menu uses it: a
// copied value pastes into a new name as it was, a namespace is refused
// with the clipboard left as it was, another program's text pastes as
// cells, and the link's questions about the clipboard.
#include <string>

#include "gui/backend/headless/headless.h"
#include "gui/clipboard.h"
#include "net/sv.h"
#include "persist/wsfile.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"
#include "ws/compact.h"

namespace tv::test {
namespace {

using namespace tv::net::sv;

class SvClipTest : public EngineLinesTest {
 protected:
  std::string shows(const char32_t* expr) {
    engine_lines_shown().clear();
    run({expr});
    return engine_lines_shown().empty() ? "" : engine_lines_shown()[0];
  }
};

TEST_F(SvClipTest, CopyAndPasteByName) {
  run({U"M←3 2⍴1.5 'ab' ¯2 (⍳0) 'c' 1E100", U"'NS'⎕NS''", U"⎕FX'F' '1'"});
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"M")), "");
  EXPECT_TRUE(clipboard_has_format());
  EXPECT_TRUE(clipboard_has_native());
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"N")), "");
  EXPECT_EQ(shows(U"N≡M"), "1");

  struct Case {
    const char32_t* name;
    const char* message;
  } refused[] = {
      {U"NS", "Object has name class 9 and\r\ncannot be rendered in any format"},
      {U"NOTHING", "Object has no value"},
      {U"", "Cursor does not select an object"},
  };
  for (const Case& c : refused) EXPECT_EQ(utf8_string(clipboard_copy_object(c.name)), c.message);
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"P")), "");
  EXPECT_EQ(shows(U"P≡M"), "1");  // the clipboard is unchanged
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"F")), "Current object value cannot be overwritten");

  gui::clip::set_text("1\t2");
  EXPECT_FALSE(clipboard_has_native());
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"T")), "");
  EXPECT_EQ(shows(U"T≡1 2⍴1 2"), "1");
}

// Copying renders nothing: the value is held, and each format is made when
// it is asked for, from the value as it was copied. A format that cannot
// hold the value answers no data while the others still answer. Clearing
// the workspace renders what is offered and lets the value go; another
// program's placing ends the offer.
TEST_F(SvClipTest, CopyRendersOnRequest) {
  run({U"M←2 2⍴1 2 3 4", U"G←(1 2)(3 4)"});
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"M")), "");
  EXPECT_TRUE(gui::clip::value_held());
  run({U"M←'changed'"});
  std::string bytes;
  ASSERT_TRUE(gui::clip::read_data("STRING", &bytes, 20000));
  EXPECT_EQ(bytes, "1\t2\r\n3\t4\r\n");
  ASSERT_TRUE(gui::clip::read_text(&bytes, 20000));
  EXPECT_EQ(bytes, "1\t2\r\n3\t4\r\n");
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"P")), "");
  EXPECT_EQ(shows(U"P≡2 2⍴1 2 3 4"), "1");

  // G has a native form but no text: STRING answers no data.
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"G")), "");
  EXPECT_FALSE(gui::clip::read_data("STRING", &bytes, 20000));
  EXPECT_TRUE(gui::clip::read_data("Tarvok2011", &bytes, 20000));
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"Q")), "");
  EXPECT_EQ(shows(U"Q≡(1 2)(3 4)"), "1");

  // The workspace goes: what was offered is rendered and kept.
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"P")), "");
  ws_clear();
  EXPECT_FALSE(gui::clip::value_held());
  ASSERT_TRUE(gui::clip::read_data("STRING", &bytes, 20000));
  EXPECT_EQ(bytes, "1\t2\r\n3\t4\r\n");
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"R")), "");
  EXPECT_EQ(shows(U"R≡2 2⍴1 2 3 4"), "1");

  // A saved image carries no clipboard value: it is rendered first.
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"R")), "");
  ws_image_bytes(WS_KIND_WORKSPACE);
  EXPECT_FALSE(gui::clip::value_held());
  ASSERT_TRUE(gui::clip::read_data("STRING", &bytes, 20000));
  EXPECT_EQ(bytes, "1\t2\r\n3\t4\r\n");

  // Another program takes the clipboard: the offer ends, and the next
  // settling lets the value go without placing anything.
  EXPECT_EQ(utf8_string(clipboard_copy_object(U"R")), "");
  gui::headless_clip_foreign({{"STRING", "5\t6"}});
  gui::clip::read_formats(&bytes, 20000);  // a round: the change is heard
  gui::clip::settle();
  EXPECT_FALSE(gui::clip::value_held());
  EXPECT_EQ(utf8_string(clipboard_paste_object(U"S")), "");
  EXPECT_EQ(shows(U"S≡1 2⍴5 6"), "1");
}

}  // namespace
}  // namespace tv::test
