// Dialog objects: what a window system's answer writes into a FileBox or a
// BrowseBox (the folder ends in "/"; a name that is not UTF-8 is refused).
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/dialogs.h"
#include "gui/events.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class DialogsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
  void TearDown() override {
    // The objects close as )CLEAR closes them: an answered dialog's handle
    // is free for the next test's objects.
    queue_clear();
    store_forget_all();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* name) { return object_of_ns(ns_of_ref(W(ns_symbol(ns_root(), name, false), 5))); }
  void answer(const NativeEvent& e) { backend().sink()->on_native(e); }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

TEST_F(DialogsTest, ChosenFilesSetDirectoryFileAndIndex) {
  run({U"'F'⎕WC'FileBox' ('Event' 'FileBoxOK' 1)", U"'G'⎕WC'FileBox' ('Style' 'Multi')"});
  uint32_t f = object(u"F"), g = object(u"G");
  NativeEvent e = filebox_answer(f, {"/tmp/t/a.txt"}, 1);
  EXPECT_EQ(71, e.event);
  answer(e);
  EXPECT_TRUE(queue_holds(f, 71));
  answer(filebox_answer(g, {"/tmp/t/a.txt", "/tmp/t/b ü.txt"}, 0));
  engine_lines_shown().clear();
  run({U"'F'⎕WG'Directory' 'File' 'Index'", U"'G'⎕WG'Directory'", U"'G'⎕WG'File'"});
  EXPECT_EQ(" /tmp/t/  a.txt  2\n/tmp/t/\n a.txt  b ü.txt \n", shown());
}

TEST_F(DialogsTest, ANameThatIsNotUtf8IsRefused) {
  run({U"'F'⎕WC'FileBox' ('Directory' '/home/')"});
  uint32_t f = object(u"F");
  for (const char* bad : {"/tmp/\xff.txt", "/tmp/\xc0\xaf", "/tmp/\xed\xa0\x80", "relative.txt", "/tmp/a\xe2\x82"}) {
    NativeEvent e = filebox_answer(f, {"/tmp/ok.txt", bad}, 0);
    EXPECT_EQ(72, e.event) << bad;
    EXPECT_TRUE(e.text.empty());
    answer(e);
  }
  engine_lines_shown().clear();
  run({U"'F'⎕WG'Directory'"});
  EXPECT_EQ("/home/\n", shown());
}

TEST_F(DialogsTest, AChosenFolderEndsInASlash) {
  run({U"'B'⎕WC'BrowseBox' 'Pick'"});
  uint32_t b = object(u"B");
  answer(NativeEvent{b, 71, {}, U"/tmp/t", 0});
  engine_lines_shown().clear();
  run({U"'B'⎕WG'Target'"});
  answer(NativeEvent{b, 71, {}, U"/", 0});
  run({U"'B'⎕WG'Target'"});
  EXPECT_EQ("/tmp/t/\n/\n", shown());
}

}  // namespace
}  // namespace tv::test
