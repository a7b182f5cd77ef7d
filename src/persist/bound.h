// Bound programs: the resources appended to a copy of a program file. After
// the program's own bytes come the resources, one after another, then a
// directory of 24-byte entries {type, id, offset from the first resource,
// size} and a 32-byte trailer {the program's length, the directory's
// offset, the entry count, the CRC-32C of resources and directory,
// "TVKBOUND"}, all little-endian. Programs read their own trailer at
// start-up; `strip` removes the resources (they are no part of the ELF).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum BoundResource : uint32_t {
  BR_WORKSPACE = 2,     // the workspace image
  BR_OPTIONS = 3,       // the run-time option word, 4 bytes
  BR_COMMAND_LINE = 4,  // the stored command line, UTF-8
  BR_ENGINE_FOLDER = 5, // the launcher's interpreter folder, UTF-8
  BR_BUILD_ID = 13,     // the copied program's build identifier, 4 bytes
  BR_ICON_GROUP = 14,   // the icon directory (ids of the images 101, 102, ...)
  BR_ICON = 15,         // one image of the icon file
  BR_VERSION = 16,      // the version table: "key=value" lines, UTF-8
  BR_VERSION_INFO = 17, // the same as a VS_VERSION_INFO block (persist/verinfo.h)
  BR_SERVER_NAME = 18,  // an OutOfProcessServer's: the name its classes are known by, UTF-8
  BR_TYPELIB = 19,      // an in-process server's or control's type library, as its .tlb file holds it
  BR_BITMAP = 20,       // a control's toolbox bitmap (ids from 1000, in object order), a BMP file's bytes
};

constexpr size_t kBoundTrailer = 32;
constexpr size_t kBoundEntry = 24;
constexpr char kBoundMagic[8] = {'T', 'V', 'K', 'B', 'O', 'U', 'N', 'D'};

struct BoundEntry {
  uint32_t type = 0, id = 0;
  uint64_t offset = 0, size = 0;
};

// What a file's end says: none (no trailer: an ordinary program), sound,
// or damaged (a trailer whose bounds or CRC do not hold).
enum BoundState { BOUND_NONE, BOUND_OK, BOUND_DAMAGED };

struct BoundFile {
  uint64_t program_length = 0;  // the program's own bytes, before the resources
  const uint8_t* resources = nullptr;  // where the first resource starts
  std::vector<BoundEntry> entries;
  // The first resource of the type and id (id 0: any), or null.
  const BoundEntry* find(uint32_t type, uint32_t id = 0) const;
  const uint8_t* bytes(const BoundEntry& e) const { return resources + e.offset; }
};

// Reads the trailer, directory and checksum of a file's n bytes.
BoundState bound_parse(const uint8_t* data, size_t n, BoundFile* out);

// Builds the resources, directory and trailer that follow a program of
// program_length bytes; resources are added in order.
class BoundWriter {
 public:
  explicit BoundWriter(uint64_t program_length) : program_length_(program_length) {}
  // A resource whose bytes were written elsewhere (the image, appended to
  // the file directly): only its size is noted here.
  void add_external(uint32_t type, uint32_t id, uint64_t size);
  void add(uint32_t type, uint32_t id, const void* data, size_t n);
  // The bytes still to write after the external ones (kept in order: a
  // resource added with add() after an external one follows it).
  const std::vector<uint8_t>& pending() const { return pending_; }
  void pending_written() { pending_.clear(); }
  // The directory and trailer, given the CRC-32C so far of every resource
  // byte (crc_update over them in file order).
  std::vector<uint8_t> finish(uint32_t crc);

 private:
  uint64_t program_length_;
  uint64_t end_ = 0;
  std::vector<BoundEntry> entries_;
  std::vector<uint8_t> pending_;
};

// CRC-32C: start with bound_crc_begin, feed, end with bound_crc_end.
inline uint32_t bound_crc_begin() { return 0xFFFFFFFFu; }
uint32_t bound_crc_update(uint32_t crc, const void* data, size_t n);
inline uint32_t bound_crc_end(uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

// An .ico file's images as icon resources 101, 102, ... and their group
// (the header and 14-byte entries naming them). False for a file that is
// not a sound icon file.
bool icon_resources(const std::vector<uint8_t>& ico, std::vector<uint8_t>* group,
                    std::vector<std::vector<uint8_t>>* images);

}  // namespace tv
