/*
 * Converts text between the byte encodings of native-file streams and the UTF-8 or code points
 * used in memory. A byte-order mark can pick the code that rs_decode and rs_encode_char switch on.
 * Decoding takes a block and reports how far it got, so a caller can keep the unread tail and pass
 * it again with the bytes that follow; encoding goes one code point at a time. No state is held
 * between calls.
 */
#include "text/rsfile.h"

#include "text/utf.h"

namespace tv {

namespace {

// Code page 1252, bytes 80–9F; 0 where the byte has no character.
constexpr uint16_t kAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The length k is not checked for failure, so c must be encodable: callers pass only code points
// up to U+10FFFF outside the surrogates.
void put(std::string& out, uint32_t c) {
  uint8_t b[6];
  int k = utf8_encode_char(c, b);
  out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(k));
}

}  // namespace

int rs_bom_encoding(const uint8_t* p, size_t n, size_t* mark) {
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    *mark = 3;
    return RSE_UTF8;
  }
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    *mark = 2;
    return p[0] == 0xFF ? RSE_UTF16LE : RSE_UTF16BE;
  }
  *mark = 0;
  return 0;
}

std::string rs_bom(int code) {
  switch (code) {
    case RSE_UTF8: return "\xEF\xBB\xBF";
    case RSE_UTF16LE: return "\xFF\xFE";
    case RSE_UTF16BE: return "\xFE\xFF";
    default: return "";
  }
}

// i moves only past complete characters, so it serves as both the count consumed and the offset of
// a bad character. After −1, out still holds the text decoded before that offset.
int64_t rs_decode(int code, const uint8_t* p, size_t n, bool at_end, std::string& out, size_t* bad) {
  size_t i = 0;
  auto invalid = [&] {
    *bad = i;
    return int64_t{-1};
  };
  switch (code) {
    case RSE_ASCII:
    case RSE_ANSI:
      for (; i < n; ++i) {
        uint32_t c = p[i];
        // ANSI bytes 80–9F are replaced through the table, where 0 means invalid: 0x80 becomes
        // U+20AC. Bytes from A0 up already equal their code points.
        if (c >= 0x80 && (code == RSE_ASCII || (c < 0xA0 && !(c = kAnsiHigh[c - 0x80])))) return invalid();
        put(out, c);
      }
      return static_cast<int64_t>(i);
    case RSE_UTF8:
      while (i < n) {
        if (p[i] < 0x80) {
          out.push_back(static_cast<char>(p[i++]));
          continue;
        }
        uint32_t c;
        int k = utf8_decode_char(&c, p + i, n - i);
        if (k < 0) {
          // Cut off by the end of what is here: wait for more unless that
          // is all; anything else is invalid.
          uint32_t c6;
          // Filling the missing places with continuation bytes tells a cut-off character from a
          // bad one: E2 82 at the end decodes as three bytes when padded, more than the two
          // present, so the loop stops with i still at E2.
          uint8_t pad[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
          for (size_t j = 0; j < n - i && j < 6; ++j) pad[j] = p[i + j];
          if (!at_end && n - i < 6 && utf8_decode_char(&c6, pad, 6) > static_cast<int>(n - i)) break;
          return invalid();
        }
        // Surrogates and code points above U+10FFFF are no text to search.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return invalid();
        out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(k));
        i += static_cast<size_t>(k);
      }
      return static_cast<int64_t>(i);
    case RSE_UTF16LE:
    case RSE_UTF16BE: {
      auto unit = [&](size_t at) -> uint32_t {
        return code == RSE_UTF16LE ? (p[at] | p[at + 1] << 8) : (p[at] << 8 | p[at + 1]);
      };
      while (i < n) {
        if (n - i < 2) {
          if (at_end) return invalid();
          break;
        }
        uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return invalid();
        if (u >= 0xD800 && u <= 0xDBFF) {
          // Half a pair stays unread, so the next call sees both units together.
          if (n - i < 4) {
            if (at_end) return invalid();
            break;
          }
          uint32_t lo = unit(i + 2);
          if (lo < 0xDC00 || lo > 0xDFFF) return invalid();
          // Each surrogate carries ten bits: D83D DE00 gives F400 + 200 + 10000 = U+1F600.
          put(out, ((u - 0xD800) << 10) + (lo - 0xDC00) + 0x10000);
          i += 4;
          continue;
        }
        put(out, u);
        i += 2;
      }
      return static_cast<int64_t>(i);
    }
    default:
      return invalid();
  }
}

// Every false return comes before anything is appended, so out is then unchanged.
bool rs_encode_char(int code, uint32_t c, std::string& out) {
  switch (code) {
    case RSE_ASCII:
      if (c >= 0x80) return false;
      out.push_back(static_cast<char>(c));
      return true;
    case RSE_ANSI:
      if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out.push_back(static_cast<char>(c));
        return true;
      }
      // Reverse search of the decoding table: U+20AC is found at k = 0 and written as byte 0x80.
      // Code points 80–9F themselves are not in it and fail.
      for (int k = 0; k < 32; ++k) {
        if (kAnsiHigh[k] && kAnsiHigh[k] == c) {
          out.push_back(static_cast<char>(0x80 + k));
          return true;
        }
      }
      return false;
    case RSE_UTF8: {
      uint8_t b[6];
      int k = utf8_encode_char(c, b);
      if (k < 0) return false;
      out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(k));
      return true;
    }
    case RSE_UTF16LE:
    case RSE_UTF16BE: {
      if (c > 0x10FFFF) return false;
      uint16_t u[2];
      int k = utf16_encode_char(c, u);
      for (int j = 0; j < k; ++j) {
        uint8_t hi = static_cast<uint8_t>(u[j] >> 8), lo = static_cast<uint8_t>(u[j]);
        out.push_back(static_cast<char>(code == RSE_UTF16LE ? lo : hi));
        out.push_back(static_cast<char>(code == RSE_UTF16LE ? hi : lo));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tv
