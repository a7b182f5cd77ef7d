// The UTF coders against plain reference coders written from the encoding
// rules: UTF-8 runs decoded and encoded at every character width and with
// too little room, UTF-16 units read one by one and through a reader, and
// Base64 round trips. Any difference aborts.
//
// Input: a mode byte, then the bytes under test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "text/base64.h"
#include "text/utf.h"

namespace {

// The first input byte modulo 4 picks one of four checks, and the bytes after it are the data. For
// UTF-8, ref_decode or ref_encode builds the expected result and the check templates compare the
// library with it at character widths of 4, 2 and 1 bytes. The UTF-16 check builds its expected
// list in place, and Base64 is compared with its own input. A mismatch ends in differ, which names
// it on stderr and aborts, so the fuzzer records the input.
[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "%s differs from the reference\n", what);
  std::abort();
}

// UTF-8 of one to six bytes; overlong forms and stray bytes are invalid.
bool ref_decode(const uint8_t* s, size_t n, std::vector<uint32_t>& out) {
  // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes to 0,
  // below the 0x80 of length 2, so it is refused as overlong.
  static const uint32_t kLeast[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  for (size_t i = 0; i < n;) {
    uint32_t b = s[i];
    // Length 0 marks a byte that cannot lead: a continuation byte 0x80 to 0xBF, or 0xFE and 0xFF.
    int len = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
    if (!len || i + static_cast<size_t>(len) > n) return false;
    // The mask keeps the lead byte's payload bits, 0x0F for length 3. E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC. Surrogate codes and codes above 0x10FFFF are accepted.
    uint32_t c = len == 1 ? b : b & (0x7Fu >> len);
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i + k] & 0x3F);
    }
    if (c < kLeast[len]) return false;
    out.push_back(c);
    i += static_cast<size_t>(len);
  }
  return true;
}

void ref_encode(uint32_t c, std::vector<uint8_t>& out) {
  int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
  if (len == 1) {
    out.push_back(static_cast<uint8_t>(c));
    return;
  }
  static const uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // The lead byte carries the bits left above the six-bit groups: 0x20AC has length 3, so 0xE0 | 2
  // gives E2, and the loop adds 82 and AC.
  out.push_back(static_cast<uint8_t>(kLead[len] | c >> (6 * (len - 1))));
  for (int k = len - 2; k >= 0; --k) out.push_back(static_cast<uint8_t>(0x80 | ((c >> (6 * k)) & 0x3F)));
}

template <class T>
void check_decode(const uint8_t* s, size_t n, const std::vector<uint32_t>& want, bool valid) {
  std::vector<T> got(n + 1);
  int64_t k = tv::utf8_to_chars(s, n, got.data(), sizeof(T), got.size());
  if (!valid) {
    if (k != -1) differ("decoding invalid UTF-8");
    return;
  }
  if (k != static_cast<int64_t>(want.size())) differ("the decoded count");
  // Codes wider than T are expected to lose their high bits: 0x20AC reads as 0xAC in one byte.
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != static_cast<T>(want[i])) differ("a decoded character");
  // One element too few must give -1. An empty result is skipped because size() - 1 would wrap
  // round.
  if (!want.empty() && tv::utf8_to_chars(s, n, got.data(), sizeof(T), want.size() - 1) != -1)
    differ("decoding without room");
}

template <class T>
void check_encode(const std::vector<uint32_t>& cps) {
  std::vector<T> chars;
  std::vector<uint8_t> want;
  for (uint32_t c : cps) {
    // Cut to T before the reference sees it, so both coders encode the same character: 0x1F600 as
    // 16 bits is 0xF600, three bytes.
    T t = static_cast<T>(c);
    chars.push_back(t);
    ref_encode(static_cast<uint32_t>(t), want);
  }
  std::vector<uint8_t> got(want.size() + 8);
  int64_t k = tv::utf8_from_chars(chars.data(), sizeof(T), chars.size(), got.data(), want.size());
  if (k != static_cast<int64_t>(want.size())) differ("the encoded length");
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) differ("an encoded byte");
  // A null destination asks for the length alone.
  if (tv::utf8_from_chars(chars.data(), sizeof(T), chars.size(), nullptr, 0) != k) differ("the counted length");
  if (!want.empty() && tv::utf8_from_chars(chars.data(), sizeof(T), chars.size(), got.data(), want.size() - 1) != -1)
    differ("encoding without room");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* s = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {  // UTF-8 decoding
      std::vector<uint32_t> want;
      bool valid = ref_decode(s, n, want);
      check_decode<uint32_t>(s, n, want, valid);
      check_decode<uint16_t>(s, n, want, valid);
      check_decode<uint8_t>(s, n, want, valid);
      break;
    }
    case 1: {  // UTF-8 encoding: mostly ASCII runs, with characters of every length
      std::vector<uint32_t> cps;
      for (size_t i = 0; i < n; ++i) {
        uint32_t b = s[i];
        if (b < 0xC0) {
          cps.push_back(b & 0x7F);
        } else if (i + 3 < n) {
          // The shift by b's low four bits spreads the codes over the shorter lengths: FF FF FF
          // after a lead of CF gives 0x1FF, a two-byte code.
          uint32_t c = static_cast<uint32_t>(s[i + 1]) << 16 | static_cast<uint32_t>(s[i + 2]) << 8 | s[i + 3];
          cps.push_back(c >> (b & 15));
          i += 3;
        }
      }
      check_encode<uint32_t>(cps);
      check_encode<uint16_t>(cps);
      check_encode<uint8_t>(cps);
      break;
    }
    case 2: {  // UTF-16 units, one by one and through a reader
      std::vector<uint16_t> u;
      // An odd low byte sets the 0xD800 bits, so surrogates are common: 01 00 gives 0xD801 and 01
      // 04 gives 0xDC01, together the pair for 0x10401. A last odd byte is dropped.
      for (size_t i = 0; i + 1 < n; i += 2) u.push_back(static_cast<uint16_t>((s[i] & 1 ? 0xD800 : 0) | s[i + 1] << 8 | s[i]));
      std::vector<uint32_t> want;
      for (size_t i = 0; i < u.size();) {
        bool pair = u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF;
        // A surrogate without its partner stands for itself.
        want.push_back(pair ? ((u[i] - 0xD800u) << 10 | (u[i + 1] - 0xDC00u)) + 0x10000 : u[i]);
        i += pair ? 2 : 1;
      }
      size_t k = 0;
      for (size_t i = 0; i < u.size(); ++k) {
        uint32_t c;
        int m = tv::utf16_decode_char(&c, u.data() + i, u.size() - i);
        if (m < 1 || k >= want.size() || c != want[k]) differ("a UTF-16 character");
        i += static_cast<size_t>(m);
      }
      if (k != want.size()) differ("the UTF-16 count");
      struct Feed {
        const std::vector<uint16_t>* u;
        size_t at;
      } feed{&u, 0};
      tv::Utf16Reader r{[](void* ctx) -> int {
                          auto* f = static_cast<Feed*>(ctx);
                          // The end is -1, which no 16-bit unit can equal.
                          return f->at < f->u->size() ? (*f->u)[f->at++] : -1;
                        },
                        &feed};
      uint32_t c;
      for (k = 0; tv::utf16_read_char(&c, r) == 1; ++k)
        if (k >= want.size() || c != want[k]) differ("a UTF-16 character read");
      if (k != want.size()) differ("the UTF-16 characters read");
      break;
    }
    default: {  // Base64 round trip
      // Room for at least the padded length: n = 4 gives 8 characters, exactly what is needed.
      std::vector<char> text(4 * (n / 3 + 1));
      size_t t = tv::base64_encode(text.data(), s, n);
      if (t != 4 * ((n + 2) / 3)) differ("the Base64 length");
      std::vector<uint8_t> back(n + 3);
      size_t b = tv::base64_decode(back.data(), text.data(), t);
      if (b != n || tv::base64_decode(nullptr, text.data(), t) != n) differ("the Base64 byte count");
      for (size_t i = 0; i < n; ++i)
        if (back[i] != s[i]) differ("a Base64 byte");
      break;
    }
  }
  return 0;
}
