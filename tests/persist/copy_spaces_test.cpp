// The copy of a workspace image held in memory (a host's server image): its
// top-level namespaces, classes and instances come into the current space;
// a name already there stops it.
#include <string>
#include <vector>

#include "persist/copy.h"
#include "persist/wsfile.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class CopySpacesTest : public EngineLinesTest {
 protected:
  std::vector<std::string> show(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
};

TEST_F(CopySpacesTest, NamespacesClassesAndInstancesOfTheImageComeIn) {
  show({U"⎕FIX ':Class Base' ':Field Public Shared Made←0' '∇make' ':Access Public' ':Implements Constructor' "
        U"'Made+←1' '∇' ':EndClass'",
        U"⎕FIX ':Class Calc: Base' ':Field Public x←1' '∇r←Add y' ':Access Public' 'r←x+y' '∇' ':EndClass'",
        U"c←⎕NEW Calc ⋄ c.x←40", U"'tools' ⎕NS ''", U"tools.k←7", U"plain←1"});
  std::vector<uint8_t> image = ws_image_bytes(WS_KIND_WORKSPACE);
  ws_clear();
  ASSERT_EQ(0, ws_copy_spaces(image.data(), image.size()));
  EXPECT_EQ(show({U"⎕NL 9", U"c.Add 2", U"Base.Made", U"(⎕NEW Calc).Add 1", U"Base.Made", U"tools.k", U"⎕NC 'plain'"}),
            (std::vector<std::string>{"Base ", "Calc ", "c    ", "tools", "42", "1", "2", "2", "7", "0"}));
  // A second copy finds its names here: refused.
  EXPECT_EQ(-1, ws_copy_spaces(image.data(), image.size()));
  ws_clear();
  show({U"Calc←'mine'"});
  EXPECT_EQ(-1, ws_copy_spaces(image.data(), image.size()));
  EXPECT_EQ(show({U"Calc"}), std::vector<std::string>{"mine"});
}

// A host asks for the server of a class id: the image's OLEServer comes with
// its object, which holds what was set on it, callbacks and exports.
TEST_F(CopySpacesTest, AServerOfTheImageComesAsAServer) {
  show({U"'S'⎕WC'OLEServer' ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C60}')",
        U"S.⎕FX 'r←Add x' 'r←x+1'", U"'S'⎕WS'ExportedFns' (,⊂'Add')"});
  std::vector<uint8_t> image = ws_image_bytes(WS_KIND_WORKSPACE);
  ws_clear();
  ASSERT_EQ(0, ws_copy_spaces(image.data(), image.size()));
  EXPECT_EQ(show({U"S.(Type ClassID)", U"'S'⎕WG'ExportedFns'", U"S.Add 1"}),
            (std::vector<std::string>{" OLEServer  {5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C60} ", " Add ", "2"}));
}

}  // namespace
}  // namespace tv::test
