/*
 * Writes and reads the resources that follow a program's own bytes in a bound file. BoundWriter
 * gives each resource an offset counted from the first one, and finish closes the row with
 * directory and trailer. bound_parse works backwards from the end of the file, and BoundFile::find
 * then searches the entries it took over. The caller keeps the running CRC over the resource bytes
 * and hands it to finish, which adds the directory's. A parsed BoundFile points into the caller's
 * buffer, so that buffer must outlive it.
 */
#include "persist/bound.h"

#include <cstring>

#include "kernels/maxmin.h"

namespace tv {

namespace {

// Copied with memcpy because the fields may lie at any byte address; the value is taken in the
// machine's own byte order.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

const BoundEntry* BoundFile::find(uint32_t type, uint32_t id) const {
  for (const BoundEntry& e : entries)
    if (e.type == type && (id == 0 || e.id == id)) return &e;
  return nullptr;
}

uint32_t bound_crc_update(uint32_t crc, const void* data, size_t n) { return crc32c_hash(crc, n, data); }

BoundState bound_parse(const uint8_t* data, size_t n, BoundFile* out) {
  // The length is tested first, so that the subtractions from n here and below cannot wrap.
  if (n < kBoundTrailer || std::memcmp(data + n - 8, kBoundMagic, 8) != 0) return BOUND_NONE;
  const uint8_t* t = data + n - kBoundTrailer;
  uint64_t program = get64(t), dir = get64(t + 8);
  uint32_t count = get32(t + 16), crc = get32(t + 20);
  uint64_t end = n - kBoundTrailer;
  // The directory ends where the trailer begins; the resources lie between
  // the program and the directory.
  if (count > 4096 || program > dir || dir > end || end - dir != uint64_t{count} * kBoundEntry) return BOUND_DAMAGED;
  uint32_t c = bound_crc_end(bound_crc_update(bound_crc_begin(), data + program, end - program));
  if (c != crc) return BOUND_DAMAGED;
  out->program_length = program;
  out->resources = data + program;
  out->entries.clear();
  uint64_t room = dir - program;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = data + dir + uint64_t{i} * kBoundEntry;
    BoundEntry b{get32(e), get32(e + 4), get64(e + 8), get64(e + 16)};
    // Compared by subtraction, since offset + size could wrap: with room 100 and offset 90, a size
    // of 20 exceeds the 10 left.
    if (b.offset > room || b.size > room - b.offset) return BOUND_DAMAGED;
    out->entries.push_back(b);
  }
  return BOUND_OK;
}

// Moves end_ on without touching pending_, so the caller must have put exactly size bytes at this
// place in the file.
void BoundWriter::add_external(uint32_t type, uint32_t id, uint64_t size) {
  entries_.push_back(BoundEntry{type, id, end_, size});
  end_ += size;
}

void BoundWriter::add(uint32_t type, uint32_t id, const void* data, size_t n) {
  entries_.push_back(BoundEntry{type, id, end_, n});
  const auto* p = static_cast<const uint8_t*>(data);
  pending_.insert(pending_.end(), p, p + n);
  end_ += n;
}

// crc is the running value, not yet passed through bound_crc_end. For a program of 1000 bytes with
// resources of 10 and 20, the entries get offsets 0 and 10 and the directory's offset is 1030.
std::vector<uint8_t> BoundWriter::finish(uint32_t crc) {
  std::vector<uint8_t> out;
  for (const BoundEntry& e : entries_) {
    put32(out, e.type);
    put32(out, e.id);
    put64(out, e.offset);
    put64(out, e.size);
  }
  crc = bound_crc_end(bound_crc_update(crc, out.data(), out.size()));
  put64(out, program_length_);
  put64(out, program_length_ + end_);
  put32(out, static_cast<uint32_t>(entries_.size()));
  put32(out, crc);
  out.insert(out.end(), kBoundMagic, kBoundMagic + 8);
  return out;
}

bool icon_resources(const std::vector<uint8_t>& ico, std::vector<uint8_t>* group,
                    std::vector<std::vector<uint8_t>>* images) {
  if (ico.size() < 6 || get16(ico.data()) != 0 || get16(ico.data() + 2) != 1) return false;
  uint32_t count = get16(ico.data() + 4);
  if (count == 0 || ico.size() < 6 + 16ull * count) return false;
  group->assign(ico.begin(), ico.begin() + 6);
  images->clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = ico.data() + 6 + 16 * i;
    uint32_t size = get32(d + 8), at = get32(d + 12);
    if (at > ico.size() || size > ico.size() - at) return false;
    // The first 12 bytes of an entry are kept; its 4-byte file offset gives way to the 2-byte id,
    // which makes 14.
    group->insert(group->end(), d, d + 12);
    uint16_t id = static_cast<uint16_t>(101 + i);
    group->push_back(static_cast<uint8_t>(id & 0xFF));
    group->push_back(static_cast<uint8_t>(id >> 8));
    images->emplace_back(ico.begin() + at, ico.begin() + at + size);
  }
  return true;
}

}  // namespace tv
