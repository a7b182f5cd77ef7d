// Virtual memory: asking for the pages of a range about to be filled (as
// the .NET bridge does for a new large array) is a pure hint: what the
// memory holds stays, and afterwards its whole pages are present.
#include "platform/vmem.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

namespace tv::platform {
namespace {

TEST(Vmem, PreparingAFillKeepsTheContentsAndBringsThePagesIn) {
  const size_t page = page_size(), bytes = 6u << 20;
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* p = static_cast<unsigned char*>(m);
  p[page + 1] = 7;
  p[bytes - 1] = 9;
  // Neither end of the range is on a page or a 2 MB boundary.
  vm_prepare_write(p + 100, bytes - 200);
  EXPECT_EQ(p[page + 1], 7);
  EXPECT_EQ(p[bytes - 1], 9);
  EXPECT_EQ(p[3 * page], 0);
  std::vector<unsigned char> in(bytes / page);
  ASSERT_EQ(mincore(p, bytes, in.data()), 0);
  size_t absent = 0;
  for (size_t i = 1; i + 1 < in.size(); ++i) absent += !(in[i] & 1);
  EXPECT_EQ(absent, 0u);
  munmap(m, bytes);
}

}  // namespace
}  // namespace tv::platform
