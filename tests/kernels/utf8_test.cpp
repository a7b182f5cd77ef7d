// The UTF-8 block decoder in use (AVX2 or AVX-512; none when the processor,
// or TARVOK_CPU, allows neither) against the character loop alone: the same
// count, the same characters, the same failure, for valid texts of every
// length 0 to 70 and large ones, and for the same texts with a stray,
// overlong, cut-off or four-byte sequence at every position.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/utf.h"
#include "kernels/utf8.h"

namespace tv {
namespace {

// The result of decoding: the count (or -1) and the units written.
struct Decoded {
  int64_t n;
  std::vector<uint8_t> units;
  bool operator==(const Decoded&) const = default;
};

Decoded decode(const std::vector<uint8_t>& t, int width, size_t cap, bool kernel) {
  utf8_kernel_enable(kernel);
  std::vector<uint8_t> out(width * cap + 64, 0xEE);
  const int64_t n = utf8_to_chars(t.data(), t.size(), out.data(), width, cap);
  utf8_kernel_enable(true);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n) * width);
  return {n, out};
}

// Fails the test with the text's length and the place named when the two
// decoders differ on t at any width, with room for the characters, and
// with one unit too few.
void agree(const std::vector<uint8_t>& t, const char* what, size_t at) {
  for (int width : {1, 2, 4}) {
    const Decoded slow = decode(t, width, t.size(), false);
    ASSERT_EQ(decode(t, width, t.size(), true), slow) << what << " length " << t.size() << " at " << at << " width " << width;
    if (slow.n > 0) {
      const size_t exact = static_cast<size_t>(slow.n);
      ASSERT_EQ(decode(t, width, exact, true), decode(t, width, exact, false)) << what << " exact room, at " << at;
      ASSERT_EQ(decode(t, width, exact - 1, true).n, -1) << what << " one unit short, at " << at;
    }
  }
}

// Text of about len bytes; mix 0: mixed lengths, 1: ASCII with a few
// others, 2: two-byte characters, 3: three-byte characters.
std::vector<uint8_t> text(std::mt19937& rng, size_t len, int mix) {
  std::vector<uint8_t> t;
  while (t.size() < len) {
    const uint32_t r = rng() % 16;
    uint32_t c;
    switch (mix) {
      case 1: c = r ? 0x20 + rng() % 0x5F : 0x80 + rng() % 0xF780; break;
      case 2: c = 0x80 + rng() % 0x780; break;
      case 3: c = 0x800 + rng() % 0xF800; break;
      default: c = r < 6 ? 0x20 + rng() % 0x5F : r < 11 ? 0x80 + rng() % 0x780 : 0x800 + rng() % 0xF800;
    }
    uint8_t b[6];
    const int k = utf8_encode_char(c, b);
    if (t.size() + k > len) break;
    t.insert(t.end(), b, b + k);
  }
  while (t.size() < len) t.push_back('x');
  return t;
}

const std::vector<std::vector<uint8_t>> kBad = {
    {0x80},             // stray continuation
    {0xBF},
    {0xC0, 0x80},       // overlong two bytes
    {0xC1, 0xBF},
    {0xE0, 0x9F, 0xBF}, // overlong three bytes
    {0xE0, 0x80, 0x80},
    {0xC3},             // cut off
    {0xE2, 0x8D},
    {0xE2, 0x41, 0x80}, // continuation missing
    {0xF0, 0x9F, 0x98, 0x80},  // four bytes: the character loop's
    {0xF4, 0x90, 0x80, 0x80},
    {0xF8}, {0xFE}, {0xFF},
};

TEST(Utf8Blocks, EveryLengthAndEveryErrorPlaceAgreeWithTheCharacterLoop) {
  std::mt19937 rng(11);
  for (int mix = 0; mix < 4; ++mix)
    for (size_t len = 0; len <= 70; ++len) {
      const std::vector<uint8_t> t = text(rng, len, mix);
      ASSERT_NO_FATAL_FAILURE(agree(t, "valid", 0));
      for (size_t at = 0; at <= len; ++at) {
        const auto& bad = kBad[(at + len + mix) % kBad.size()];
        std::vector<uint8_t> over = t;  // the bad bytes over the text's
        for (size_t k = 0; k < bad.size() && at + k < over.size(); ++k) over[at + k] = bad[k];
        ASSERT_NO_FATAL_FAILURE(agree(over, "overwritten", at));
        std::vector<uint8_t> in = t;  // the bad bytes put in
        in.insert(in.begin() + static_cast<ptrdiff_t>(at), bad.begin(), bad.end());
        ASSERT_NO_FATAL_FAILURE(agree(in, "inserted", at));
      }
    }
}

TEST(Utf8Blocks, LargeTextsAgreeWithTheCharacterLoop) {
  std::mt19937 rng(12);
  for (int mix = 0; mix < 4; ++mix) {
    const std::vector<uint8_t> t = text(rng, 100000, mix);
    ASSERT_NO_FATAL_FAILURE(agree(t, "valid", 0));
    const std::vector<uint8_t> some = text(rng, 300, mix);
    for (size_t at = 0; at < some.size(); ++at)
      for (const auto& bad : kBad) {
        std::vector<uint8_t> in = some;
        in.insert(in.begin() + static_cast<ptrdiff_t>(at), bad.begin(), bad.end());
        ASSERT_NO_FATAL_FAILURE(agree(in, "inserted", at));
      }
    // One error deep in a large text, at places around window edges.
    for (size_t at : {size_t{31}, size_t{32}, size_t{33}, size_t{63}, size_t{64}, size_t{65}, size_t{99997}}) {
      std::vector<uint8_t> in = t;
      in.insert(in.begin() + static_cast<ptrdiff_t>(at), 0x80);
      ASSERT_NO_FATAL_FAILURE(agree(in, "large, inserted", at));
    }
  }
}

}  // namespace
}  // namespace tv
