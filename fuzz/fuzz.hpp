#pragma once

// What every fuzz target shares: its entry points, and the check of a property that must hold
// for every input (a failed check aborts, so the fuzzer keeps the input as a crash).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional: run once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace zelkora::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
    std::abort();
}

// For texts that must be equal: both are shown when they differ.
[[noreturn]] inline void Differ(const char* what, std::string_view a, std::string_view b,
                                const char* file, int line) {
    // Written whole: the texts may hold NUL bytes.
    std::fprintf(stderr, "%s:%d: texts differ: %s\n--- first:\n", file, line, what);
    std::fwrite(a.data(), 1, a.size(), stderr);
    std::fputs("\n--- second:\n", stderr);
    std::fwrite(b.data(), 1, b.size(), stderr);
    std::fputs("\n", stderr);
    std::abort();
}

}  // namespace zelkora::fuzz

#define FUZZ_CHECK_SAME(a, b) \
    (((a) == (b)) ? (void)0 : ::zelkora::fuzz::Differ(#a " == " #b, (a), (b), __FILE__, __LINE__))

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::zelkora::fuzz::Violated(#cond, __FILE__, __LINE__))
