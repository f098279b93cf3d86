// The renormalisation loop that both coders run after narrowing, in closed form.
//
// Its passes always come in this order: first n1 lower- or upper-half
// expansions, one for each leading bit on which low and high agree (the
// encoder emits that bit), then n2 middle-half expansions, one for each
// following bit position, from bit 14 down, where low holds a 1 and high a 0.
// After a middle-half expansion low < HALF <= high again, so no lower- or
// upper-half expansion can follow it. n1 + n2 <= 16 whenever low <= high.
#pragma once

#include <cstdint>

// On x86-64 the coding runs are compiled twice, for baseline x86-64 and with
// LZCNT, which counts leading zeros in one cycle where the baseline BSR takes
// several and a test for 0; the run picks the copy the CPU can execute. The
// symbol steps (IVC_SYMBOL_STEP) are inlined into each copy.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(IVC_NO_AVX2)
#include <cpuid.h>
#define IVC_LZCNT_DISPATCH 1
#define IVC_WITH_LZCNT __attribute__((target("lzcnt")))
#else
#define IVC_LZCNT_DISPATCH 0
#endif
#if defined(__GNUC__) || defined(__clang__)
#define IVC_SYMBOL_STEP inline __attribute__((always_inline))
#else
#define IVC_SYMBOL_STEP inline
#endif

namespace ivc {

#if IVC_LZCNT_DISPATCH
// LZCNT is bit 5 of ECX in CPUID leaf 0x80000001. The CPU is asked once: under
// a hypervisor CPUID traps, at a cost that a short coding run would notice.
inline bool lzcnt_available()
{
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
    }();
    return available;
}
#endif

// The number of leading zeros of the low 16 bits of x: 16 for 0.
IVC_SYMBOL_STEP int32_t leading_zeros_16(uint32_t x)
{
    x &= 0xFFFFu;
#if defined(__GNUC__) || defined(__clang__)
    return x == 0 ? 16 : __builtin_clz(x) - 16;
#else
    int32_t n = 16;
    while (x != 0) {
        x >>= 1;
        --n;
    }
    return n;
#endif
}

struct Expansions {
    int32_t settled;    // n1: lower- and upper-half expansions
    int32_t straddles;  // n2: middle-half expansions after them
    int32_t low;        // low and high after all of them
    int32_t high;
};

// REQUIRES 0 <= low <= high <= CODE_MAX.
IVC_SYMBOL_STEP Expansions expansions_of(int32_t low, int32_t high)
{
    const auto lo = static_cast<uint32_t>(low);
    const auto hi = static_cast<uint32_t>(high);
    const int32_t settled = leading_zeros_16(lo ^ hi);
    // A settled expansion drops the top bit: low shifts in a 0, high a 1.
    const uint32_t settled_low = (lo << settled) & 0xFFFFu;
    const uint32_t settled_high = ((hi << settled) & 0xFFFFu) | ((1u << settled) - 1u);
    // ~low | high has a 0 exactly where low has 1 and high 0; bit 14 moves to the top.
    const int32_t straddles = leading_zeros_16((~settled_low | settled_high) << 1 | 1u);
    // A middle-half expansion keeps bit 15 (0 in low, 1 in high) and drops bit 14.
    const uint32_t straddle_ones = (1u << straddles) - 1u;
    return Expansions{settled, straddles, static_cast<int32_t>((settled_low << straddles) & 0x7FFFu),
                      static_cast<int32_t>(((settled_high << straddles) & 0x7FFFu) | 0x8000u | straddle_ones)};
}

}  // namespace ivc
