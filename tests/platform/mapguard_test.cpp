// Guarded views of a file cut short: a fault in a range whose owner asks
// after it by range is noted for that range alone, apart from the faults
// of the other ranges (the mapped arrays').
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mapguard.h"

namespace tv::platform {
namespace {

constexpr uint64_t kBytes = 4 * 65536;

// A shared view of a file of kBytes, which is then cut to one page.
struct CutView {
  std::string path;
  int fd = -1;
  volatile uint8_t* at = nullptr;
  CutView() {
    char tmpl[] = "/tmp/mapguardXXXXXX";
    fd = mkstemp(tmpl);
    path = tmpl;
    if (fd < 0 || ftruncate(fd, kBytes) != 0) return;
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) at = static_cast<volatile uint8_t*>(p);
  }
  ~CutView() {
    if (at) munmap(const_cast<uint8_t*>(at), kBytes);
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  void* start() const { return const_cast<uint8_t*>(at); }
};

TEST(MapGuardTest, OwnRangeFaultsAreNotedForThatRangeAlone) {
  CutView own, shared;
  ASSERT_TRUE(own.at && shared.at);
  mapguard_install(nullptr);
  ASSERT_TRUE(mapguard_add(own.start(), kBytes, true));
  ASSERT_TRUE(mapguard_add(shared.start(), kBytes));
  mapguard_take();
  EXPECT_FALSE(mapguard_take_range(own.start()));

  ASSERT_EQ(ftruncate(own.fd, 4096), 0);
  own.at[kBytes - 1] = 7;  // past the end: noted, not the end of the process
  EXPECT_EQ(own.at[kBytes - 2], 0);
  EXPECT_FALSE(mapguard_take());  // the other ranges' owner sees nothing
  EXPECT_FALSE(mapguard_take_range(shared.start()));
  EXPECT_TRUE(mapguard_take_range(own.start()));
  EXPECT_FALSE(mapguard_take_range(own.start()));  // taken once
  own.at[kBytes - 1] = 8;                          // inaccessible now: noted again
  EXPECT_TRUE(mapguard_take_range(own.start()));

  ASSERT_EQ(ftruncate(shared.fd, 4096), 0);
  EXPECT_EQ(shared.at[kBytes - 1], 0);
  EXPECT_FALSE(mapguard_take_range(own.start()));
  EXPECT_TRUE(mapguard_take());

  mapguard_remove(own.start());
  mapguard_remove(shared.start());
}

}  // namespace
}  // namespace tv::platform
