// Isolate frames: encoding and the incremental reader.
#include "threads/isoframe.h"

#include <cstring>

#include "platform/utf8.h"

namespace tv {

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Holds only while the IsoKind values run without a gap from ISO_HELLO to ISO_BYE; a kind added
// outside that range would break the stream.
bool kind_known(uint8_t k) { return k >= ISO_HELLO && k <= ISO_BYE; }

}  // namespace

std::vector<uint8_t> iso_frame_encode(uint8_t kind, uint32_t id, const uint8_t* payload, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(9 + n);
  // The length counts the kind byte, the id's four bytes and the payload, but not itself: 3
  // payload bytes give a length of 8 and a frame of 12 bytes.
  put_u32(out, static_cast<uint32_t>(5 + n));
  out.push_back(kind);
  put_u32(out, id);
  if (n) out.insert(out.end(), payload, payload + n);
  return out;
}

std::vector<uint8_t> iso_words_payload(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out(words.size() * 4);
  if (!words.empty()) std::memcpy(out.data(), words.data(), out.size());
  return out;
}

bool iso_payload_words(const std::vector<uint8_t>& payload, std::vector<uint32_t>* words) {
  if (payload.size() % 4) return false;
  words->resize(payload.size() / 4);
  if (!payload.empty()) std::memcpy(words->data(), payload.data(), payload.size());
  return true;
}

std::vector<uint8_t> iso_error_payload(uint32_t en, const std::u32string& message) {
  std::vector<uint8_t> out;
  put_u32(out, en);
  std::string text;
  for (char32_t c : message) utf8_append(text, static_cast<uint32_t>(c));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

bool iso_error_read(const std::vector<uint8_t>& payload, uint32_t* en, std::u32string* message) {
  // Exactly four bytes is a valid payload: an event number with an empty message.
  if (payload.size() < 4) return false;
  *en = get_u32(payload.data());
  const uint8_t* p = payload.data() + 4;
  const uint8_t* end = payload.data() + payload.size();
  message->clear();
  while (p < end) *message += static_cast<char32_t>(utf8_next_lenient(p, end));
  return true;
}

bool IsoReader::feed(const uint8_t* data, size_t n) {
  if (broken_) return false;
  if (start_ && start_ == buf_.size()) buf_.clear(), start_ = 0;
  buf_.insert(buf_.end(), data, data + n);
  return true;
}

int IsoReader::next(IsoFrame* out) {
  if (broken_) return -1;
  const size_t have = buf_.size() - start_;
  if (have < 4) return 0;
  const uint8_t* p = buf_.data() + start_;
  const uint32_t len = get_u32(p);
  // Judged as soon as the four length bytes are in, so an oversized frame is refused without
  // waiting for its payload to pile up in the buffer.
  if (len < 5 || len > ISOLATE_MAX) {
    broken_ = true;
    return -1;
  }
  if (have >= 5 && !kind_known(p[4])) {
    broken_ = true;
    return -1;
  }
  if (have - 4 < len) return 0;
  out->kind = p[4];
  out->id = get_u32(p + 5);
  // Copied out before the buffer is cleared or shifted below, which would leave p dangling. With
  // len 8 this takes bytes 9 to 11; with len 5 the payload is empty.
  out->payload.assign(p + 9, p + 4 + len);
  start_ += 4 + static_cast<size_t>(len);
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > (1u << 16) && start_ * 2 > buf_.size()) {
    // Shifts only when more than 64 KiB, and over half the buffer, is consumed, so fewer bytes
    // move than were used up: at 70000 of 100000, 30000 move.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return 1;
}

bool iso_token_equal(const uint8_t* a, const uint8_t* b) {
  uint8_t d = 0;
  // Differences are gathered without leaving early, so the time taken does not tell how many
  // leading bytes matched. Both pointers need ISO_TOKEN_BYTES readable bytes.
  for (size_t i = 0; i < ISO_TOKEN_BYTES; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace tv
