// Mapped arrays (⎕MAP, 8792⌶): an array whose data is the pages of a file
// (or of private zeroed memory), with its header placed right before the
// data. Views are mapped into ranges of the workspace reservation taken
// for them, so a mapped array has an ordinary 32-bit reference; its type
// word carries POCKET_FIXED and POCKET_MAPPED, and the workspace's release
// hands it back here when its last reference goes.
//
// A region is writable back to its file (mode W: shared pages, flushed
// with msync), read-only (mode R: private copy-on-write pages, never
// written back), or private memory. Every writer that changes a mapped
// array in place calls mapped_write_check first.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Releases the array's region (flushing it when asked and modified);
// false when the array has none.
bool mapped_release(Ref array, bool flush);
// In-place writes: FILE ACCESS ERROR for a read-only mapping, else the
// region is marked modified.
void mapped_write_check_region(Ref array);
void mapped_mark_modified(Ref array);
void mapped_flush_all();
size_t mapped_count();
// Flushes and releases every region: when the workspace that held the
// arrays has been replaced, and at shut-down.
void mapped_release_all();
// Whether a file this process has mapped is the one open on fd.
bool mapped_file_in_use(int fd);

int quadmap();
void memory_array_new(bool dyadic);
void mapped_install();

}  // namespace tv
