// The loader's view of which file holds an address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/dynlib.h"

namespace tv {
namespace {

int dynlib_test_own_function() { return 1; }

// A library's file is its absolute path as the loader found it; the
// program's own code has none (argv[0] is whatever the starter chose, so
// it must never be taken for the program's folder).
TEST(Dynlib, LibraryOfAnAddress) {
  std::string libc = platform::dl_library_of(reinterpret_cast<const void*>(&::getpid));
  ASSERT_FALSE(libc.empty());
  EXPECT_EQ(libc[0], '/');
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
  EXPECT_EQ(platform::dl_library_of(reinterpret_cast<const void*>(&dynlib_test_own_function)), "");
  EXPECT_FALSE(platform::dl_file_of(reinterpret_cast<const void*>(&dynlib_test_own_function)).empty());
  EXPECT_EQ(platform::dl_library_of(nullptr), "");
}

}  // namespace
}  // namespace tv
