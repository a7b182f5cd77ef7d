// Access control of component files by the interpreter's user number
// (APLNID): the owner, other users, passnumbers and an access matrix.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/file_dir.h"

namespace tv::test {
namespace {

class AccessTest : public FileDirTest {
 protected:
  void TearDown() override {
    unsetenv("APLNID");
    FileDirTest::TearDown();
  }
  static void user(const char* n) { setenv("APLNID", n, 1); }
};

const std::u32string kWhy = U"{0::⎕DMX.(EM,' ',Message) ⋄ ⍎⍵}";

TEST_F(AccessTest, TheOwnerPassnumbersAndOtherUsersWithoutAMatrix) {
  user("5");
  std::vector<std::string> want = {"1", "FILE ACCESS ERROR Prohibited by access matrix",
                                   "FILE ACCESS ERROR Incorrect passnumber", "42"};
  EXPECT_EQ(want, shown({U"why←" + kWhy, U"{}'acc' ⎕FCREATE 1 ⋄ {}42 ⎕FAPPEND 1 ⋄ {}⎕FUNTIE 1 ⋄ ⊢'acc' ⎕FTIE 1",
                         U"{}⎕FUNTIE 1 ⋄ why '''acc'' ⎕FTIE 1 1'",
                         U"{}'acc' ⎕FTIE 1 ⋄ why '⎕FREAD 1 1 1'", U"⎕FREAD 1 1 0"}));
  // Any other user is refused.
  user("6");
  want = {"FILE ACCESS ERROR Prohibited by access matrix", "FILE ACCESS ERROR Prohibited by access matrix"};
  EXPECT_EQ(want, shown({U"{}⎕FUNTIE 1 ⋄ why '''acc'' ⎕FTIE 1'", U"why '''acc'' ⎕FSTIE 1'"}));
  // User 0 switches access control off: any passnumber, any user.
  user("0");
  want = {"42", "42"};
  EXPECT_EQ(want, shown({U"{}'acc' ⎕FTIE 1 7 ⋄ ⎕FREAD 1 1 3", U"{}⎕FUNTIE 1 ⋄ {}'acc' ⎕FSTIE 1 9 ⋄ ⎕FREAD 1 1"}));
}

TEST_F(AccessTest, AMatrixRowForEveryUserButTheOwner) {
  user("5");
  // Row 0 1 0: every user but the owner may read (code 1) with
  // passnumber 0; the owner, unnamed, keeps every right.
  std::vector<std::string> want = {"2"};
  EXPECT_EQ(want, shown({U"why←" + kWhy, U"{}'acc' ⎕FCREATE 1 ⋄ {}42 ⎕FAPPEND 1 ⋄ {}(1 3⍴0 1 0) ⎕FSTAC 1",
                         U"{}⎕FUNTIE 1 ⋄ {}'acc' ⎕FTIE 1 ⋄ ⊢43 ⎕FAPPEND 1"}));
  user("6");
  want = {"42", "FILE ACCESS ERROR Prohibited by access matrix", "FILE ACCESS ERROR Prohibited by access matrix"};
  EXPECT_EQ(want, shown({U"{}⎕FUNTIE 1 ⋄ {}'acc' ⎕FSTIE 1 ⋄ ⎕FREAD 1 1", U"why '44 ⎕FAPPEND 1'",
                         U"{}⎕FUNTIE 1 ⋄ why '''acc'' ⎕FSTIE 1 1'"}));
}

}  // namespace
}  // namespace tv::test
