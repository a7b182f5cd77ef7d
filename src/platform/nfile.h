// Opening, deleting and renaming files for the native files and the mapped
// arrays, and file views placed at a fixed address (transfers, lengths and
// locks are the block I/O's, blockio.h).
//
// Nothing here raises an APL error: failures return -1 with the error
// number left in errno. Names are UTF-8, NUL-terminated.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv::platform {

// Access bits of nf_open.
enum NfAccess : int { NF_READ = 0, NF_WRITE = 1, NF_READ_WRITE = 2 };

// Opens a file close-on-exec; with create, the file must not exist yet
// (O_EXCL) and is made with 0666 less the umask.
int nf_open(const char* name, int access, bool create);
int nf_close(int fd);
// Whether the descriptor names a regular file.
bool nf_is_regular(int fd);
// The device and inode numbers of the descriptor's file; false when they
// cannot be read.
bool nf_identity(int fd, uint64_t* dev, uint64_t* ino);
// Whether the name is that of a regular file (following links).
bool nf_names_regular(const char* name);
// Deletion and renaming (never over an existing file: EEXIST). Tests may
// make the next call fail with an error number (0: none).
int nf_unlink(const char* name);
int nf_rename(const char* from, const char* to);
extern int g_nf_unlink_fail;
extern int g_nf_rename_fail;

// Views. nf_map_at places length bytes of the file from offset (a page
// multiple) at addr, replacing what was there: shared and writable, or
// private copy-on-write. nf_anon_at puts zeroed private pages there.
// nf_unmap_to_reserved gives the range back as reserved, inaccessible
// address space.
bool nf_map_at(void* addr, int fd, uint64_t offset, uint64_t length, bool shared);
bool nf_anon_at(void* addr, uint64_t length);
void nf_unmap_to_reserved(void* addr, uint64_t length);
int nf_msync(void* addr, uint64_t length);

}  // namespace tv::platform
