// Storages: compound files (the OLE2 format) seen as IStorage and IStream.
//
// A storage is a tree in memory: storages holding named streams and
// storages (names of 1-31 units, none of / \ : !). Reading a file reads the
// whole tree at once; writing to a storage changes the tree; Commit writes
// the whole tree to the storage's file as a compound file (through a file
// beside it renamed over it). The compound-file format is read and written
// by libgsf, opened with dlopen at the first need.
//
// What a file may hold is bounded before anything is made: at most 4096
// elements, 32 levels, 64 MiB a stream and 256 MiB in all; a file over
// these, or one libgsf cannot read, is refused whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/abi.h"

namespace tv::com {

extern const Guid IID_IStorage_;

constexpr HResult STG_E_INVALIDFUNCTION_ = hr(0x80030001u), STG_E_FILENOTFOUND_ = hr(0x80030002u),
                  STG_E_INVALIDPOINTER_ = hr(0x80030009u), STG_E_FILEALREADYEXISTS_ = hr(0x80030050u),
                  STG_E_MEDIUMFULL_ = hr(0x80030070u), STG_E_INVALIDHEADER_ = hr(0x800300FBu),
                  STG_E_INVALIDNAME_ = hr(0x800300FCu), STG_E_WRITEFAULT_ = hr(0x8003001Du);
constexpr uint32_t STGM_READ_ = 0, STGM_WRITE_ = 1, STGM_READWRITE_ = 2, STGM_SHARE_EXCLUSIVE_ = 0x10,
                   STGM_CREATE_ = 0x1000;
constexpr size_t kStorageNameMax = 31;

struct StatStg {
  char16_t* name;  // always null here (the runtime hands out no allocated names)
  uint32_t type;   // 1 storage, 2 stream
  uint64_t size;
  uint64_t mtime, ctime, atime;
  uint32_t mode, locks;
  Guid clsid;
  uint32_t state_bits, reserved;
};

struct IStreamFullVtbl {
  IUnknownVtbl unk;
  HResult (*Read)(void* self, void* data, uint32_t count, uint32_t* done);
  HResult (*Write)(void* self, const void* data, uint32_t count, uint32_t* done);
  HResult (*Seek)(void* self, int64_t move, uint32_t origin, uint64_t* at);
  HResult (*SetSize)(void* self, uint64_t size);
  HResult (*CopyTo)(void* self, void* to, uint64_t count, uint64_t* read, uint64_t* written);
  HResult (*Commit)(void* self, uint32_t flags);
  HResult (*Revert)(void* self);
  HResult (*LockRegion)(void* self, uint64_t at, uint64_t count, uint32_t type);
  HResult (*UnlockRegion)(void* self, uint64_t at, uint64_t count, uint32_t type);
  HResult (*Stat)(void* self, StatStg* out, uint32_t flags);
  HResult (*Clone)(void* self, void** out);
};

struct IStorageVtbl {
  IUnknownVtbl unk;
  HResult (*CreateStream)(void* self, const char16_t* name, uint32_t mode, uint32_t r1, uint32_t r2, void** out);
  HResult (*OpenStream)(void* self, const char16_t* name, void* r1, uint32_t mode, uint32_t r2, void** out);
  HResult (*CreateStorage)(void* self, const char16_t* name, uint32_t mode, uint32_t r1, uint32_t r2, void** out);
  HResult (*OpenStorage)(void* self, const char16_t* name, void* priority, uint32_t mode, void* exclude,
                         uint32_t r, void** out);
  HResult (*CopyTo)(void* self, uint32_t n, const Guid* exclude, void* names, void* to);
  HResult (*MoveElementTo)(void* self, const char16_t* name, void* to, const char16_t* new_name, uint32_t flags);
  HResult (*Commit)(void* self, uint32_t flags);
  HResult (*Revert)(void* self);
  HResult (*EnumElements)(void* self, uint32_t r1, void* r2, uint32_t r3, void** out);
  HResult (*DestroyElement)(void* self, const char16_t* name);
  HResult (*RenameElement)(void* self, const char16_t* from, const char16_t* to);
  HResult (*SetElementTimes)(void* self, const char16_t* name, const void* c, const void* a, const void* m);
  HResult (*SetClass)(void* self, const Guid* clsid);
  HResult (*SetStateBits)(void* self, uint32_t bits, uint32_t mask);
  HResult (*Stat)(void* self, StatStg* out, uint32_t flags);
};

// A new empty storage whose Commit writes the compound file at path.
HResult storage_create(const std::string& path, void** out);
// The storage of the compound file at path (its Commit writes it back).
HResult storage_open(const std::string& path, void** out);
// The storage of compound-file bytes in memory (Commit keeps it in memory).
HResult storage_from_bytes(const uint8_t* data, size_t n, void** out);
// The compound file of a storage this runtime made; false when it is none
// of ours or cannot be written.
bool storage_to_bytes(void* storage, std::vector<uint8_t>* out);
// A stream in memory holding the bytes, read from the start (one
// reference).
void* stream_of_bytes(std::vector<uint8_t> bytes);
// Every stream of a storage of ours, depth first, to fn(bytes, n, ctx).
void storage_each_stream(void* storage, void (*fn)(const uint8_t*, size_t, void*), void* ctx);

}  // namespace tv::com
