// Virtual memory: reserve address space without access, commit and decommit
// pages within it. The only place the workspace talks to the kernel's memory
// manager.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv::platform {

size_t page_size();
size_t allocation_granularity();
uint64_t physical_memory_bytes();

// Reserve bytes of address space (no access) at the preferred address when
// given (0 for anywhere). Returns null on failure.
void* vm_reserve(uint64_t bytes, uint64_t preferred = 0);
void vm_release(void* base, uint64_t bytes);
// Make [p, p+bytes) readable and writable. False on failure.
bool vm_commit(void* p, uint64_t bytes);
// Give [p, p+bytes) back to the system; the range becomes inaccessible.
void vm_decommit(void* p, uint64_t bytes);
// Ask for transparent huge pages on a range (advice only).
void vm_advise_huge(void* p, uint64_t bytes);
// About to fill [p, p+bytes) of memory just mapped by another allocator (a
// new large .NET array): the whole 2 MB blocks inside are asked for as huge
// pages and the whole pages inside made present and writable in one call,
// in place of a fault per page at the first write. A pure hint: what the
// memory holds and how long it lives stay its owner's; nothing is done
// below 1 MB or where the system does not take the advice.
void vm_prepare_write(void* p, uint64_t bytes);
// Lets the system take the pages back when it needs them; until then they
// stay in place and cost no fault when written again (committed memory
// kept as a buffer).
void vm_lazy_free(void* p, uint64_t bytes);

}  // namespace tv::platform
