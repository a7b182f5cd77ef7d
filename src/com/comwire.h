// The wire between a client and an exported server in another process: a
// byte stream of frames (a 4-byte little-endian length, then that many
// bytes; at most kMaxFrame), each a message whose values are VARIANTs
// written as tagged trees (the type word, then the value; an array's
// dimensions and bounds, then its elements; nested at most kMaxDepth deep).
// Interfaces travel as numbers the sending side hands out (0: none). A
// reader never trusts a count: every length is checked against what is
// left of the frame before anything is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/server.h"
#include "com/variant.h"

namespace tv::com::wire {

constexpr uint32_t kMaxFrame = 16u << 20;
constexpr int kMaxDepth = 16;
constexpr uint32_t kMaxDims = 16;
constexpr uint32_t kMaxArgs = 1024;

enum Op : uint8_t {
  OP_CREATE = 1,   // class id → hr, object
  OP_NAMES = 2,    // object, names → hr, ids
  OP_INVOKE = 3,   // object, dispid, flags, want result, args, named ids → hr, result, arg error, exception
  OP_RELEASE = 4,  // object (no answer)
  // The first frame a started server sends its starter, unasked: hr (S_OK
  // once its workspace is loaded and it serves; else why it cannot) and the
  // reason's text.
  OP_STARTED = 5,
  // Connection points, so that a server's events reach its clients: either
  // side may call while it waits for an answer, and each serves the other's
  // calls meanwhile.
  OP_QUERY = 6,     // object, interface id (a container or a point) → hr, object
  OP_FIND = 7,      // container, events interface id → hr, point
  OP_ADVISE = 8,    // point, the caller's sink → hr, cookie
  OP_UNADVISE = 9,  // point, cookie → hr
  OP_ANSWER = 0x80,
};

// Splits a stream into frames.
class FrameReader {
 public:
  // Takes bytes; false once the stream is bad (a length of 0 or past the
  // limit), after which nothing more is taken.
  bool feed(const uint8_t* p, size_t n);
  // The next whole frame's payload, if any.
  bool next(std::vector<uint8_t>& out);
  bool bad() const { return bad_; }

 private:
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
  bool bad_ = false;
};

// A frame ready to send: its length first.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload);

class Out {
 public:
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void text(const char16_t* s, uint32_t n);
  void text(const std::u16string& s) { text(s.data(), static_cast<uint32_t>(s.size())); }
  void raw(const void* p, size_t n);
};

class In {
 public:
  In(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool done() const { return k_ == n_; }
  size_t left() const { return n_ - k_; }
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  std::u16string text();
  bool raw(void* p, size_t n);
  void fail() { ok_ = false; }

 private:
  const uint8_t* p_;
  size_t n_, k_ = 0;
  bool ok_ = true;
};

// What stands for an interface on the wire: the sender's number for it
// (0: refused), and the receiver's object for a number (one reference; null:
// refused).
struct Objects {
  uint32_t (*send)(void* ctx, void* unknown) = nullptr;
  void* (*take)(void* ctx, uint32_t id) = nullptr;
  void* ctx = nullptr;
};

// Writes a VARIANT (by-reference values as their values); false when it
// holds what cannot travel.
bool put_variant(Out& o, const Variant& v, const Objects* objects, int depth = 0);
// Reads one; false (v left empty, nothing held) when the bytes are not one.
bool get_variant(In& in, Variant& v, const Objects* objects, int depth = 0);

void put_exception(Out& o, const ExcepInfo& e);
bool get_exception(In& in, ExcepInfo& e);

}  // namespace tv::com::wire
