// Pictures of an ImageList on the parts of tool bars, tab rows, band bars,
// ComboEx lists and ButtonEdits: what each part's window is given as the
// list, the indices and the parts change.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class PartPicturesTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  // The pictures given to the window of the object of a dotted name: the
  // grey level (0 to 255) of each one's first pixel, -1 for none.
  std::vector<int> parts(const std::u16string& path) {
    Ref ns = ns_root();
    for (size_t from = 0; ns;) {
      size_t dot = path.find(u'.', from);
      Ref sym = ns_symbol(ns, path.substr(from, dot == std::u16string::npos ? dot : dot - from), false);
      ns = sym ? ns_of_ref(W(sym, 5)) : 0;
      if (dot == std::u16string::npos) break;
      from = dot + 1;
    }
    const HeadlessWidget* w = ns ? headless_widget(headless_native_of_object(object_of_ns(ns))) : nullptr;
    std::vector<int> out;
    if (!w) return {-2};
    for (const Picture& p : w->parts) out.push_back(p.w > 0 ? static_cast<int>(p.argb[0] & 0xFF) : -1);
    return out;
  }
};

TEST_F(PartPicturesTest, PartsShowThePicturesTheirIndicesName) {
  // Three pictures of grey 1, 2 and 3; a Form (no ImageList) beside them.
  run({U"'F'⎕WC'Form'", U"'F.IL'⎕WC'ImageList'", U"{('F.IL.B',⍕⍵)⎕WC'Bitmap'('CBits'(2 2⍴⍵×65793))}¨1 2 3",
       U"'F.T'⎕WC'ToolControl'('ImageListObj' 'F.IL')", U"'F.T.A'⎕WC'ToolButton' 'a'('ImageIndex' 2)",
       U"'F.T.B'⎕WC'ToolButton' 'b'", U"'F.TC'⎕WC'TabControl'", U"'F.TC.A'⎕WC'TabButton' 'a'('ImageIndex' 0)",
       U"'F.C'⎕WC'CoolBar'('ImageListObj' 'F.IL')", U"'F.C.A'⎕WC'CoolBand'('ImageIndex' 1)",
       U"'F.X'⎕WC'ComboEx'('Items' 'xx' 'yy' 'zz')('ImageListObj' 'F.IL')('ImageIndex' 1 7)",
       U"'F.E'⎕WC'ButtonEdit'('ImageListObj' 'F.IL')('ImageIndex' 0)"});
  struct Case {
    const char32_t* line;  // run first ("": none)
    const char16_t* part;
    std::vector<int> pictures;
  } cases[] = {
      {U"", u"F.T.A", {3}},
      {U"", u"F.T.B", {}},                   // no ImageIndex
      {U"", u"F.TC.A", {}},                  // its TabControl has no list
      {U"", u"F.C.A", {2}},
      {U"", u"F.X", {2, -1, -1}},            // short, and past the list
      {U"", u"F.E", {1}},
      {U"F.T.B.ImageIndex←0", u"F.T.B", {1}},
      {U"F.TC.ImageListObj←'F.IL'", u"F.TC.A", {1}},
      {U"F.TC.ImageListObj←'F'", u"F.TC.A", {}},  // not an ImageList: none
      {U"F.TC.ImageListObj←'F.T'", u"F.TC.A", {}},
      {U"F.T.ImageListObj←'nothing'", u"F.T.A", {}},
      {U"F.X.Items←'xx' 'yy'", u"F.X", {2, -1}},
      {U"F.X.ImageIndex←0 2 1", u"F.X", {1, 3}},
      {U"F.E.ImageIndex←5", u"F.E", {}},
      {U"'F.C.B'⎕WC'CoolBand'('ImageIndex' 2)", u"F.C.B", {3}},  // made after the list
  };
  for (const Case& c : cases) {
    if (*c.line) run({c.line});
    EXPECT_EQ(parts(c.part), c.pictures) << std::string(c.part, c.part + std::char_traits<char16_t>::length(c.part));
  }
}

}  // namespace
}  // namespace tv::test
