// Isolate frames: whole frames come out however the bytes are cut; a
// length under 5 or over ISOLATE_MAX, or an unknown kind, breaks the stream
// for good; error payloads carry the event and the message.
#include <gtest/gtest.h>

#include "threads/isoframe.h"

namespace tv::test {
namespace {

// Checks the framing of isolate messages: encoding, reading back from a byte stream, and the
// payload helpers. A frame is a 4-byte length, a kind byte, a 4-byte id and the payload, with the
// numbers high byte first. Bytes enter an IsoReader through feed(), and next() is then called
// until it stops returning 1: 0 means that more bytes are needed, -1 that the stream is broken.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(IsoFrame, FramesSurviveAnyCutOfTheStream) {
  const uint8_t p1[] = {1, 2, 3, 4};
  std::vector<uint8_t> stream = iso_frame_encode(ISO_EVAL, 7, p1, 4);
  std::vector<uint8_t> second = iso_frame_encode(ISO_BYE, 0x01020304, nullptr, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  // The length 9 counts the kind (1), the id (4) and the payload (4) but not its own 4 bytes, so
  // the first frame takes 13 bytes.
  EXPECT_EQ(bytes({0, 0, 0, 9, ISO_EVAL, 0, 0, 0, 7, 1, 2, 3, 4}),
            std::vector<uint8_t>(stream.begin(), stream.begin() + 13));
  // The stream has 13 + 9 = 22 bytes. Cuts at 0 and 22 feed an empty piece, 13 falls between the
  // frames, and 15 splits the second length.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    IsoReader r;
    std::vector<IsoFrame> got;
    IsoFrame f;
    ASSERT_TRUE(r.feed(stream.data(), cut));
    while (r.next(&f) == 1) got.push_back(f);
    ASSERT_TRUE(r.feed(stream.data() + cut, stream.size() - cut));
    while (r.next(&f) == 1) got.push_back(f);
    ASSERT_EQ(2u, got.size()) << "cut at " << cut;
    EXPECT_EQ(ISO_EVAL, got[0].kind);
    EXPECT_EQ(7u, got[0].id);
    EXPECT_EQ(bytes({1, 2, 3, 4}), got[0].payload);
    EXPECT_EQ(ISO_BYE, got[1].kind);
    EXPECT_EQ(0x01020304u, got[1].id);
    EXPECT_TRUE(got[1].payload.empty());
    EXPECT_EQ(0u, r.pending());
    EXPECT_FALSE(r.broken());
  }
}

TEST(IsoFrame, ABadHeaderBreaksTheStreamForGood) {
  const struct {
    const char* what;
    // Several heads stop before the id, so the reader must judge the length and kind as soon as
    // they arrive.
    std::vector<uint8_t> head;
  } cases[] = {
      {"length under 5", bytes({0, 0, 0, 4, ISO_EVAL, 0, 0, 0})},
      {"length 0", bytes({0, 0, 0, 0})},
      {"over the limit", bytes({0x10, 0, 0, 6, ISO_VALUE})},
      {"unknown kind 0", bytes({0, 0, 0, 5, 0})},
      {"unknown kind 8", bytes({0, 0, 0, 5, 8})},
  };
  for (const auto& c : cases) {
    IsoReader r;
    IsoFrame f;
    r.feed(c.head.data(), c.head.size());
    EXPECT_EQ(-1, r.next(&f)) << c.what;
    EXPECT_TRUE(r.broken()) << c.what;
    // A valid frame, refused only because the reader is already broken.
    const uint8_t more[] = {0, 0, 0, 5, ISO_BYE, 0, 0, 0, 0};
    EXPECT_FALSE(r.feed(more, sizeof more)) << c.what;
    EXPECT_EQ(-1, r.next(&f)) << c.what;
  }
  // The largest frame allowed is only waited for.
  IsoReader r;
  IsoFrame f;
  const std::vector<uint8_t> big = bytes({0x10, 0, 0, 0, ISO_VALUE});
  r.feed(big.data(), big.size());
  EXPECT_EQ(0, r.next(&f));
}

TEST(IsoFrame, ErrorPayloadsAndTokens) {
  std::vector<uint8_t> p = iso_error_payload(11, U"Divide by zero ⍵");
  uint32_t en = 0;
  std::u32string msg;
  ASSERT_TRUE(iso_error_read(p, &en, &msg));
  EXPECT_EQ(11u, en);
  EXPECT_EQ(U"Divide by zero ⍵", msg);
  EXPECT_FALSE(iso_error_read(bytes({0, 0, 1}), &en, &msg));
  std::vector<uint32_t> words;
  // Three bytes do not make a whole 32-bit word.
  EXPECT_FALSE(iso_payload_words(bytes({1, 2, 3}), &words));
  ASSERT_TRUE(iso_payload_words(iso_words_payload({5, 0xFFFFFFFFu}), &words));
  EXPECT_EQ((std::vector<uint32_t>{5, 0xFFFFFFFFu}), words);
  uint8_t a[ISO_TOKEN_BYTES] = {}, b[ISO_TOKEN_BYTES] = {};
  EXPECT_TRUE(iso_token_equal(a, b));
  // Only the last byte differs, so the comparison has to reach the end.
  b[ISO_TOKEN_BYTES - 1] = 1;
  EXPECT_FALSE(iso_token_equal(a, b));
}

}  // namespace
}  // namespace tv::test
