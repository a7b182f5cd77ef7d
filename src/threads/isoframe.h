// Isolate frames: the messages between an interpreter and its isolate
// processes over one stream socket.
//
// A frame is a u32 length (big-endian: the bytes that follow it), a u8
// kind, a u32 id (big-endian) and the payload: for EVAL, SYNTAX and VALUE
// the serialised words of one value (persist/serial.h); for ERROR the event
// number (u32 big-endian) and the message in UTF-8; for HELLO a 16-byte
// token; nothing for INTERRUPT and BYE. Replies carry the id of their
// request and may come in any order.
//
// The reader takes bytes as they come and hands out whole frames. A frame
// whose length is under 5 or over ISOLATE_MAX, or of an unknown kind, is a
// broken stream: the reader says so once and takes nothing more, and the
// owner closes the connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum IsoKind : uint8_t {
  ISO_HELLO = 1,
  ISO_EVAL = 2,
  ISO_SYNTAX = 3,
  ISO_VALUE = 4,
  ISO_ERROR = 5,
  ISO_INTERRUPT = 6,
  ISO_BYE = 7,
};
constexpr uint32_t ISOLATE_MAX = 256u << 20;
constexpr size_t ISO_TOKEN_BYTES = 16;

struct IsoFrame {
  uint8_t kind = 0;
  uint32_t id = 0;
  std::vector<uint8_t> payload;
};

// The bytes of one frame.
std::vector<uint8_t> iso_frame_encode(uint8_t kind, uint32_t id, const uint8_t* payload, size_t n);
// The words of a serialised value as a payload (this machine's byte order
// on both ends: an isolate runs the same program) and back; false when the
// payload is no whole number of words.
std::vector<uint8_t> iso_words_payload(const std::vector<uint32_t>& words);
bool iso_payload_words(const std::vector<uint8_t>& payload, std::vector<uint32_t>* words);
// An ERROR payload and back (a byte that starts no UTF-8 sequence stands
// for itself); false when it is too short.
std::vector<uint8_t> iso_error_payload(uint32_t en, const std::u32string& message);
bool iso_error_read(const std::vector<uint8_t>& payload, uint32_t* en, std::u32string* message);

class IsoReader {
 public:
  // Takes n more bytes. false once the stream is broken.
  bool feed(const uint8_t* data, size_t n);
  // The next whole frame: 1 with *out set, 0 when none is complete yet,
  // -1 when the stream is broken.
  int next(IsoFrame* out);
  bool broken() const { return broken_; }
  // Bytes held that belong to no whole frame yet.
  size_t pending() const { return buf_.size() - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  bool broken_ = false;
};

// Constant-time comparison of two tokens.
bool iso_token_equal(const uint8_t* a, const uint8_t* b);

}  // namespace tv
