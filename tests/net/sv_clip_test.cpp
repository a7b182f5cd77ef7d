// The clipboard link by name, as the session's object menu uses it: a
// copied value pastes into a new name as it was, a namespace is refused
// with the clipboard left as it was, another program's text pastes as
// cells, and the link's questions about the clipboard.
#include <string>

#include "gui/clipboard.h"
#include "net/sv.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"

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

}  // namespace
}  // namespace tv::test
