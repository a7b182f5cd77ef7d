/*
 * Reserves address space without access and opens or closes ranges in it with mprotect. A range is
 * reserved, then committed before use; decommitting drops its pages but keeps the addresses until
 * vm_release. Callers supply page-aligned starts, except to vm_prepare_write, which rounds for
 * itself.
 */
#include "platform/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/sys.h"

namespace tv::platform {

size_t page_size() {
  static const size_t ps = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return ps;
}

size_t allocation_granularity() { return 64 * 1024; }

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return 3ull << 30;
  return static_cast<uint64_t>(pages) * page_size();
}

void* vm_reserve(uint64_t bytes, uint64_t preferred) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* hint = reinterpret_cast<void*>(preferred);
  // Asks for exactly this address and fails if something is mapped there, where MAP_FIXED would
  // replace it.
  if (preferred) flags |= MAP_FIXED_NOREPLACE;
  void* p = sys().mmap(hint, bytes, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return p;
}

void vm_release(void* base, uint64_t bytes) { sys().munmap(base, bytes); }

bool vm_commit(void* p, uint64_t bytes) {
  if (bytes == 0) return true;
  return sys().mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0;
}

void vm_decommit(void* p, uint64_t bytes) {
  if (bytes == 0) return;
  // The contents are dropped, so private anonymous pages read as zero after a later commit.
  sys().madvise(p, bytes, MADV_DONTNEED);
  sys().mprotect(p, bytes, PROT_NONE);
}

void vm_advise_huge(void* p, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  sys().madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void vm_prepare_write(void* p, uint64_t bytes) {
  constexpr uint64_t kLarge = 1u << 20, kHuge = 2u << 20;
  if (bytes < kLarge) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), end = at + bytes;
  const uintptr_t page = page_size();
#ifdef MADV_HUGEPAGE
  // Rounded inwards so that memory outside the range is not touched: 3 MB to 7 MB gives 4 MB to 6
  // MB. A range holding no whole block is skipped.
  const uintptr_t huge_from = (at + kHuge - 1) & ~(kHuge - 1), huge_to = end & ~(kHuge - 1);
  if (huge_to > huge_from) sys().madvise(reinterpret_cast<void*>(huge_from), huge_to - huge_from, MADV_HUGEPAGE);
#endif
  // (Linux 5.14; older systems refuse it and the first writes fault as before.)
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE
  const uintptr_t from = (at + page - 1) & ~(page - 1), to = end & ~(page - 1);
  if (to > from) sys().madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
}

void vm_lazy_free(void* p, uint64_t bytes) {
  if (bytes == 0) return;
#ifdef MADV_FREE
  // Until a page is written again, it may read as its old contents or as zero.
  sys().madvise(p, bytes, MADV_FREE);
#else
  (void)p;
#endif
}

}  // namespace tv::platform
