// The core's choices of machine code, in one place.
//
// Two steps exist in more than one copy that compute the same result bit for
// bit: the coding runs, compiled once for baseline x86-64 and once with LZCNT
// (a one-cycle leading-zero count for the closed-form renormalisation; the
// decoder's run for sixteen letters once more with SSE4.1 beside it), and
// the tile build, in plain C++ and with AVX2. A copy is compiled in where the
// compiler and target allow it and its switch does not leave it out
// (IVC_NO_LZCNT, IVC_NO_SSE41, IVC_NO_AVX2), and runs where the CPU has its
// instructions. The CPU is asked once. A run takes the copies to use as a
// CodePaths; the public entry points pass available_paths(), and the tests and
// fuzzers pass each combination in turn, so that every copy runs and is held
// to the others.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define IVC_X86_64_GNU 1
#include <cpuid.h>
#else
#define IVC_X86_64_GNU 0
#endif

#if IVC_X86_64_GNU && !defined(IVC_NO_LZCNT)
#define IVC_LZCNT_COMPILED 1
#define IVC_TARGET_LZCNT __attribute__((target("lzcnt")))
#else
#define IVC_LZCNT_COMPILED 0
#endif

// SSE4.1's 32-bit products for the decoder's letter search at sixteen
// letters, in the copy of its run compiled with LZCNT.
#if IVC_LZCNT_COMPILED && !defined(IVC_NO_SSE41)
#define IVC_SSE41_COMPILED 1
#define IVC_TARGET_LZCNT_SSE41 __attribute__((target("lzcnt,sse4.1")))
#else
#define IVC_SSE41_COMPILED 0
#endif

#if IVC_X86_64_GNU && !defined(IVC_NO_AVX2)
#define IVC_AVX2_COMPILED 1
#define IVC_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define IVC_AVX2_COMPILED 0
#endif

// The symbol steps are inlined into each copy of a coding run; so are the
// lambdas a run hands to the walk over its rows (IVC_STEP_LAMBDA after the
// parameter list), which hold the run's registers in its locals.
#if defined(__GNUC__) || defined(__clang__)
#define IVC_SYMBOL_STEP inline __attribute__((always_inline))
#define IVC_STEP_LAMBDA __attribute__((always_inline))
#else
#define IVC_SYMBOL_STEP inline
#define IVC_STEP_LAMBDA
#endif

// IVC_UNROLLED before a loop over a few vector registers unrolls it whole at
// any optimisation level: kept as a loop (GCC at -O2, the level of mkoctfile
// and mex), its registers went through an array on the stack, on the
// decoder's chain (K = 16 decoding measured 10-25 % slower in Octave).
#if defined(__GNUC__) || defined(__clang__)
#define IVC_UNROLLED _Pragma("GCC unroll 16")
#else
#define IVC_UNROLLED
#endif

// IVC_REQUIRE(condition) states a precondition that the code relies on (a
// register bound, room in the bit buffer, an index inside a table). Debug,
// sanitizer and fuzz builds (all run with AddressSanitizer) check it and abort
// with its text when it breaks; other builds compile it away.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IVC_CHECKED_BUILD 1
#endif
#endif
// An unoptimised build counts as a Debug one (optimised ones, such as the
// modules the host's own mex command builds, leave NDEBUG as they like).
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
#define IVC_CHECKED_BUILD 1
#endif
#if defined(IVC_CHECKED_BUILD)
#include <cstdio>
#include <cstdlib>
#define IVC_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::ivc::precondition_broken(#condition, __FILE__, __LINE__))
#else
#define IVC_REQUIRE(condition) static_cast<void>(0)
#endif

namespace ivc {

#if defined(IVC_CHECKED_BUILD)
[[noreturn]] inline void precondition_broken(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: precondition broken: %s\n", file, line, condition);
    std::abort();
}
#endif

// The size of a cache line on the machines we build for.
constexpr int32_t CACHE_LINE = 64;

// Asks the caches for the line that holds *p, to be read; reads nothing.
// Always inlined: GCC takes a function that only reads and asks for a pure
// one, and drops a call of it whose result goes unused, asks and all. The
// tile builds keep their own plain inline ask (model/build_cf_tiled.cpp):
// always inlined there, they compiled to other code, 2-3 % slower at K = 32
// and 256 decode.
IVC_SYMBOL_STEP void ask_for_cache_line(const void* p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 3);
#else
    static_cast<void>(p);
#endif
}

// The decoder's letter search at 4 < K <= 32 compares all entries at once in
// SSE2 vectors where the target has them (every x86-64), else counts one by one.
#if defined(__SSE2__) && !defined(IVC_NO_SSE2_SEARCH)
#define IVC_SSE2_SEARCH_COMPILED 1
#else
#define IVC_SSE2_SEARCH_COMPILED 0
#endif

// The number of tile workers that lets the size of the call decide
// (model/tile_workers.h).
constexpr int32_t AUTOMATIC_TILE_WORKERS = -1;

// How tiles are read (model/build_cf_tiled.h): one at a time, a group at a
// time, or as N and K decide. One byte, so that CodePaths passes in registers.
enum class StagedReads : uint8_t { Never, Always, Automatic };

// The copies a run uses; false, 0 and Never pick the plain one.
struct CodePaths {
    bool lzcnt = false;          // the coding runs compiled with LZCNT
    bool avx2_tiles = false;     // the AVX2 tile build
    bool vector_search = false;  // the decoder's SSE2 letter search
    // Worker threads that build tile tables ahead of the coding thread: 0 for
    // none, AUTOMATIC_TILE_WORKERS to let N and K decide, else that many (at
    // most what the machine has). tiles_per_task is the tiles a worker builds
    // at once, 0 for the size's own choice.
    int32_t tile_workers = 0;
    int32_t tiles_per_task = 0;
    StagedReads staged_reads = StagedReads::Never;
    // The decoder's letter search at sixteen letters with SSE4.1's 32-bit
    // products, where the run's copy with LZCNT and the vector search runs.
    bool sse41_products = false;
};
// Small enough to pass in registers.
static_assert(sizeof(CodePaths) <= 16, "CodePaths in two registers");

// What this CPU can run of what this build compiled in. LZCNT is bit 5 of ECX
// in CPUID leaf 0x80000001; AVX2 and SSE4.1 as the compiler's runtime reports
// them (which for AVX2 also checks that the system saves the vector registers).
inline CodePaths ask_cpu()
{
    CodePaths paths;
#if IVC_LZCNT_COMPILED
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    paths.lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
#endif
#if IVC_AVX2_COMPILED || IVC_SSE41_COMPILED
    __builtin_cpu_init();
#endif
#if IVC_AVX2_COMPILED
    paths.avx2_tiles = __builtin_cpu_supports("avx2") != 0;
#endif
    paths.vector_search = IVC_SSE2_SEARCH_COMPILED != 0;
#if IVC_SSE41_COMPILED
    paths.sse41_products = __builtin_cpu_supports("sse4.1") != 0;
#endif
    paths.tile_workers = AUTOMATIC_TILE_WORKERS;
    paths.staged_reads = StagedReads::Automatic;
    return paths;
}

// The fastest copies this build and this CPU can run, asked once: under a
// hypervisor CPUID traps, at a cost a short run would notice.
inline CodePaths available_paths()
{
    static const CodePaths paths = ask_cpu();
    return paths;
}

// Every combination of copies this build and this CPU can run, the plain
// ones first, single-threaded; then the fastest copies with tile workers
// forced on at any size, in small tasks, so that short inputs cross many
// task boundaries; then tiles read a group at a time at any size.
inline std::vector<CodePaths> runnable_paths()
{
    const CodePaths best = available_paths();
    std::vector<CodePaths> all;
    for (const bool lzcnt : {false, true}) {
        for (const bool avx2 : {false, true}) {
            for (const bool vector_search : {false, true}) {
                if ((lzcnt && !best.lzcnt) || (avx2 && !best.avx2_tiles) || (vector_search && !best.vector_search)) {
                    continue;
                }
                all.push_back(CodePaths{lzcnt, avx2, vector_search});
                // The SSE4.1 products apply only beside LZCNT and the vector search.
                if (lzcnt && vector_search && best.sse41_products) {
                    all.push_back(CodePaths{lzcnt, avx2, vector_search});
                    all.back().sse41_products = true;
                }
            }
        }
    }
    const auto best_with = [&best](int32_t workers, int32_t tiles_per_task, StagedReads staged) {
        CodePaths paths{best.lzcnt, best.avx2_tiles, best.vector_search, workers, tiles_per_task, staged};
        paths.sse41_products = best.sse41_products;
        return paths;
    };
    all.push_back(best_with(1, 1, StagedReads::Never));
    all.push_back(best_with(3, 2, StagedReads::Never));
    // Tiles read a group at a time at any N and K: each implementation on the
    // coding thread, and by workers whose tasks hold a group and a tile more.
    all.push_back(CodePaths{false, false, false, 0, 0, StagedReads::Always});
    if (best.avx2_tiles) all.push_back(best_with(0, 0, StagedReads::Always));
    all.push_back(best_with(3, 5, StagedReads::Always));
    return all;
}

}  // namespace ivc
