// The frames of the shared-variable conversations: written and read back
// whole or cut anywhere, and what a peer may send that is no frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/sv.h"

namespace {

using namespace tv::net::sv;

// A bare 16-byte header: length at 0, verb at 4, item length at 12, the rest zero. The length
// leaves out its own four bytes, so 12 is a frame without item or data.
std::string header(uint32_t len, uint32_t item) {
  std::string s(16, '\0');
  std::memcpy(&s[0], &len, 4);
  uint16_t verb = V_DATA;
  std::memcpy(&s[4], &verb, 2);
  std::memcpy(&s[12], &item, 4);
  return s;
}

TEST(SvFrame, ReadsBackWhatWasWrittenAndWaitsForTheRest) {
  // The count is given because the data starts with a zero byte, which would end a plain literal.
  std::string data("\0\x01\x02\xff", 4);
  std::string two = frame_bytes(V_POKE, 3, F_ACKREQ | F_RELEASE, "X", data) + frame_bytes(V_ACK, 0, F_ACK, "", "");
  for (size_t cut = 0; cut < two.size(); ++cut) {
    std::string buf = two.substr(0, cut);
    Frame f;
    size_t used = 0;
    int r = frame_parse(buf, &f, &used);
    // The first frame is 16 + 1 + 4 = 21 bytes; used stays 21 however much of the second follows.
    if (cut < 16 + 1 + data.size()) {
      EXPECT_EQ(r, 0) << cut;
      continue;
    }
    ASSERT_EQ(r, 1) << cut;
    EXPECT_EQ(used, 21u);
    EXPECT_EQ(f.verb, V_POKE);
    EXPECT_EQ(f.format, 3);
    EXPECT_EQ(f.flags, F_ACKREQ | F_RELEASE);
    EXPECT_EQ(f.item, "X");
    EXPECT_EQ(f.data, data);
  }
  Frame f;
  size_t used = 0;
  ASSERT_EQ(frame_parse(two.substr(21), &f, &used), 1);
  EXPECT_EQ(f.verb, V_ACK);
  EXPECT_EQ(f.flags, F_ACK);
  EXPECT_TRUE(f.item.empty() && f.data.empty());
}

TEST(SvFrame, WhatIsNoFrame) {
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {header(11, 0), "shorter than its header"},
      {header(kMaxFrame + 1, 0), "longer than any frame"},
      {header(12 + 2000, kMaxItem + 1), "an item past its limit"},
      {header(12 + 4, 5), "an item past the frame"},
      {header(0xFFFFFFFFu, 0), "a length that wraps"},
  };
  // Only 16 bytes are given, yet the answer is -1 and not 0: a bad header is refused without
  // waiting for the rest.
  for (const Case& c : cases) {
    Frame f;
    size_t used = 0;
    EXPECT_EQ(frame_parse(c.bytes, &f, &used), -1) << c.why;
  }
}

}  // namespace
