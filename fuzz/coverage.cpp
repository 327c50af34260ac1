// Edge coverage for afl-fuzz from g++'s own instrumentation: the code under test is compiled
// with -fsanitize-coverage=trace-pc, which calls this function at the start of every basic
// block. It counts the edge (previous block, this block) in AFL++'s shared coverage map, as
// AFL++'s own instrumentation does. Block addresses are taken relative to the start of the
// executable, so that a position-independent program gives the same map at every start.

#include <cstdint>

extern "C" {

extern unsigned char* __afl_area_ptr;
extern unsigned int __afl_map_size;
extern const char __executable_start;

namespace {
thread_local uintptr_t previous = 0;
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
              reinterpret_cast<uintptr_t>(&__executable_start);
    uintptr_t block = (pc ^ (pc >> 15)) * 0x9E3779B1u;
    __afl_area_ptr[(block ^ previous) % __afl_map_size]++;
    previous = block >> 1;
}

}  // extern "C"
