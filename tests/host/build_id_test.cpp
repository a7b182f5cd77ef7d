// The build identifier: the checksum of the program's own file, unless a
// bound program stored one; a stored 0 falls back to the checksum.
#include <gtest/gtest.h>

#include "base/syserror.h"
#include "platform/crashio.h"

namespace tv {
namespace {

TEST(BuildId, AStoredZeroFallsBackAndAStoredValueWins) {
  const uint32_t own = platform::file_xor_checksum("/proc/self/exe");
  ASSERT_NE(0u, own);
  build_id_set_bound(0);
  EXPECT_EQ(own, build_id());
  build_id_set_bound(0x12345678u);
  EXPECT_EQ(0x12345678u, build_id());
  build_id_set_bound(own);  // the program's own again, for the tests after this one
}

}  // namespace
}  // namespace tv
