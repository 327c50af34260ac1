#pragma once

// How the process's heap is laid out. A large answer (a page of ten thousand records) touches
// tens of megabytes of fresh heap, and with 4 KiB pages its page faults take about as long as
// decoding it.

#include <cstddef>

namespace zelkora::heap {

// Blocks of half the `reserve` and more are mappings of their own, given back when they are
// freed; the heap grows in steps of a quarter of it (address space only; pages are still
// touched on first use) and is trimmed back once half of it lies free at its top, so that a
// block of half the reserve or more never takes pages from the heap that would stay after it
// is freed. The first step is taken now and marked for transparent huge pages (but for its
// first 2 to 4 MiB, more than a short command uses), where the kernel offers them on request.
// Call once, first thing in main. Returns whether the hint was given; when the heap cannot
// grow, or grows without moving the program break (a sanitizer's allocator), it is left to
// grow as usual and the result is false.
bool PreferHugePages(size_t reserve = size_t{64} << 20);

}  // namespace zelkora::heap
