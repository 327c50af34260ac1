#include "lib/heap/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zelkora::heap {

bool PreferHugePages(size_t reserve) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // Blocks of half the reserve and more are mappings of their own, given back when freed (a
    // log frame of tens of megabytes, a large answer). They must never be carved from free
    // memory at the heap's top, where their pages would stay once freed: the heap grows by
    // half of that at a time, and whenever its free top reaches it, it is trimmed back.
    const size_t large = reserve / 2;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(large));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(large));
    mallopt(M_TOP_PAD, static_cast<int>(large / 2));

    // One block larger than what the heap has left makes it grow by the pad now.
    auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    void* volatile block = malloc(size_t{1} << 20);
    auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    free(block);
    if (block == nullptr || before == uintptr_t(-1) || after <= before) {
        // No room for the reserve, or a heap that does not move the break: grow as usual.
        constexpr int kDefault = 128 << 10;
        mallopt(M_TOP_PAD, kDefault);
        mallopt(M_TRIM_THRESHOLD, kDefault);
        mallopt(M_MMAP_THRESHOLD, kDefault);
        return false;
    }

    // The first megabytes stay in small pages: a short command never touches more, and a huge
    // page would have the kernel clear 2 MiB for it.
    constexpr uintptr_t kSmallHeap = uintptr_t{2} << 20;
    uintptr_t start = (before + kSmallHeap + kHugePage - 1) & ~(kHugePage - 1);
    if (after <= start) return false;
    return madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE) == 0;
}

}  // namespace zelkora::heap
