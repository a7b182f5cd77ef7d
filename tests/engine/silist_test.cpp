// The SI as the SI-stack window lists it.
#include <gtest/gtest.h>

#include "engine/siquery.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class SiListTest : public EngineLinesTest {};

TEST_F(SiListTest, LevelsNewestLastAndTooManyToList) {
  run({U"⎕FX 'r←deep n' ':If n=0' 'r←÷0' ':Else' 'r←deep n-1' ':EndIf'", U"deep 2"});
  // Starts true, so the check below shows that the call clears it.
  bool too_many = true;
  EXPECT_EQ((std::vector<std::u32string>{U"deep[4]", U"deep[4]", U"deep[2]*"}), si_level_texts(256, &too_many));
  EXPECT_FALSE(too_many);
  // n from 300 down to 0 makes 301 levels, over the limit of 256.
  run({U"→", U"deep 300"});
  EXPECT_TRUE(si_level_texts(256, &too_many).empty());
  EXPECT_TRUE(too_many);
  run({U"→"});
  // Empty again, but now because no level is left: only the flag tells the two cases apart.
  EXPECT_TRUE(si_level_texts(256, &too_many).empty());
  EXPECT_FALSE(too_many);
}

}  // namespace
}  // namespace tv::test
