// Base64 with the standard alphabet and "=" padding; no line breaks are
// written or accepted.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// 4 characters for every 3 bytes (the last group padded); the count.
size_t base64_encode(char* dst, const uint8_t* src, size_t n);
// Decodes up to the first "=" or character outside the alphabet; the bytes
// written (with dst null only counted).
size_t base64_decode(uint8_t* dst, const char* src, size_t n);
// Base64 of UTF-8 text straight into 4-byte characters: their count, or −1
// (invalid UTF-8, or more than cap characters).
int64_t base64_to_chars(const char* src, size_t n, uint32_t* dst, size_t cap);

}  // namespace tv
