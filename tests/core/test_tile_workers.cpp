// Worker threads that build tile tables ahead (model/tile_workers.h): every
// forced count and task size codes, fails and prints exactly as the plain
// single-threaded walk, and no worker runs while the host is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "coding_helpers.h"
#include "stream_helpers.h"
#include "model/build_cf_tiled.h"
#include "model/tile_workers.h"

using namespace ivc_test;
using ivc::CodePaths;
using ivc::StreamForm;

namespace {

// A host for the encoder: a bit buffer and a console that record every call,
// and the most workers alive during any of them. Fails the fail_at-th resize.
struct RecordingHost {
    std::vector<std::string> calls;
    int32_t workers_during_calls = 0;
    size_t resizes = 0;
    size_t fail_at = 0;

    void saw_call(const std::string& what)
    {
        calls.push_back(what);
        workers_during_calls = std::max(workers_during_calls, ivc::tile_workers_alive());
    }
    ivc::BitStorage storage()
    {
        ivc::BitStorage s = ivc::standard_bit_storage();
        s.context = this;
        s.resize = [](void* self, int32_t* block, int32_t slots) -> int32_t* {
            auto* me = static_cast<RecordingHost*>(self);
            me->saw_call("resize " + std::to_string(slots));
            if (++me->resizes == me->fail_at) return nullptr;
            return ivc::standard_bit_storage().resize(nullptr, block, slots);
        };
        return s;
    }
    ivc::Console console()
    {
        return ivc::Console{[](void* self, const char* line) { static_cast<RecordingHost*>(self)->saw_call(line); },
                            this};
    }
};

struct Encoded {
    Bits bits;  // all of them, or those written before the failure
    std::string failure;
    std::vector<std::string> host_calls;
    int32_t workers_during_calls = 0;
    ivc::EncoderRegisters registers;
};

Encoded encode_on(const Matrix& m, const std::vector<double>& symbols, StreamForm form, int32_t capacity,
                  CodePaths paths, size_t fail_resize_at = 0)
{
    RecordingHost host;
    host.fail_at = fail_resize_at;
    Encoded out;
    {
        ivc::IntervalEncoder encoder(capacity, host.storage(), host.console());
        std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
        out.failure = failure_of(
            [&] { ivc::encode_sequence(encoder, symbols.data(), m.data.data(), m.N, m.K, cf.data(), form, paths); });
        out.bits = ivc_test::unpacked(encoder.written_bits());
        out.registers = encoder.registers();
    }
    out.host_calls = host.calls;
    out.workers_during_calls = host.workers_during_calls;
    EXPECT_EQ(ivc::tile_workers_alive(), 0);
    return out;
}

void expect_same(const Encoded& got, const Encoded& want)
{
    EXPECT_EQ(got.bits, want.bits);
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_EQ(got.host_calls, want.host_calls);
    EXPECT_EQ(got.registers.low, want.registers.low);
    EXPECT_EQ(got.registers.high, want.registers.high);
    EXPECT_EQ(got.registers.pending, want.registers.pending);
    EXPECT_EQ(got.workers_during_calls, 0);
}

struct DecodedOn {
    std::vector<double> letters;  // -1 where nothing was decoded
    int32_t count = -1;
    std::string failure;
    std::vector<std::string> lines;
    int32_t terminated_length = 0;
    int32_t open_length = 0;
};

DecodedOn decode_on(const std::vector<double>& bits, const Matrix& m, CodePaths paths)
{
    ConsoleRecorder console;
    DecodedOn out;
    ivc::IntervalDecoder decoder;
    decoder.start(bits.data(), static_cast<int32_t>(bits.size()), console.console());
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    out.letters.assign(static_cast<size_t>(m.N), -1.0);
    out.failure = failure_of([&] {
        out.count = ivc::decode_sequence(decoder, m.data.data(), m.N, m.K, cf.data(), out.letters.data(), paths);
    });
    out.lines = console.lines;
    out.terminated_length = decoder.stream_length(StreamForm::Terminated);
    out.open_length = decoder.stream_length(StreamForm::Open);
    EXPECT_EQ(ivc::tile_workers_alive(), 0);
    return out;
}

// Rows 0 .. cut - 1 in one call, then the rest in a call resumed from the
// registers the first left (the stream modules' pieces); no stop rule between
// them, the same for every path.
DecodedOn decode_resumed_on(const std::vector<double>& bits, const Matrix& m, int32_t cut, CodePaths paths)
{
    ConsoleRecorder console;
    DecodedOn out;
    const auto nbits = static_cast<int32_t>(bits.size());
    const Matrix head = rows_between(m, 0, cut);
    const Matrix tail = rows_between(m, cut, m.N);
    std::vector<int32_t> cf(static_cast<size_t>(m.K) + 1);
    out.letters.assign(static_cast<size_t>(m.N), -1.0);
    ivc::IntervalDecoder first;
    ivc::IntervalDecoder second;
    const ivc::IntervalDecoder* last = &first;
    first.start(bits.data(), nbits, console.console());
    out.failure = failure_of([&] {
        out.count = ivc::decode_sequence(first, head.data.data(), head.N, m.K, cf.data(), out.letters.data(), paths);
        second.resume(bits.data(), nbits, console.console(), first.registers());
        last = &second;
        out.count += ivc::decode_sequence(second, tail.data.data(), tail.N, m.K, cf.data(),
                                          out.letters.data() + cut, paths);
    });
    out.lines = console.lines;
    out.terminated_length = last->stream_length(StreamForm::Terminated);
    out.open_length = last->stream_length(StreamForm::Open);
    EXPECT_EQ(ivc::tile_workers_alive(), 0);
    return out;
}

void expect_same(const DecodedOn& got, const DecodedOn& want)
{
    EXPECT_EQ(got.letters, want.letters);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.terminated_length, want.terminated_length);
    EXPECT_EQ(got.open_length, want.open_length);
}

// The plain walk: no workers, no fast copies.
const CodePaths PLAIN{};

// Forced worker counts and task sizes (0: the size's own), with the fastest copies.
std::vector<CodePaths> threaded_paths()
{
    const CodePaths best = ivc::available_paths();
    std::vector<CodePaths> all;
    for (const int32_t workers : {1, 2, 4}) {
        for (const int32_t tiles_per_task : {1, 2, 5, 0}) {
            all.push_back(CodePaths{best.lzcnt, best.avx2_tiles, best.vector_search, workers, tiles_per_task});
        }
    }
    // Tasks read a group at a time: whole groups, a group and a tile, tiles only.
    for (const int32_t tiles_per_task : {4, 9, 3, 0}) {
        all.push_back(CodePaths{best.lzcnt, best.avx2_tiles, best.vector_search, 2, tiles_per_task,
                                ivc::StagedReads::Always});
    }
    return all;
}

std::string describe(const CodePaths& p)
{
    return "workers " + std::to_string(p.tile_workers) + " tiles per task " + std::to_string(p.tiles_per_task) +
           (p.staged_reads == ivc::StagedReads::Always ? " staged" : "");
}

// Noise, the stream cut short (the stop rule ends the walk inside a tile),
// and the stream itself.
std::vector<std::vector<double>> decoder_inputs(std::mt19937_64& rng, const Bits& terminated)
{
    std::vector<double> cut = as_doubles(terminated);
    cut.resize(cut.size() * (rng() % 4) / 4);
    std::vector<double> noise(rng() % 300);
    for (double& b : noise) b = static_cast<double>(rng() & 1);
    return {as_doubles(terminated), cut, noise};
}

}  // namespace

// Many calls of every size class: one tile, a few, tails of 1..7 rows past the
// last whole tile, alphabets below and above the automatic threshold, and
// capacities small enough that the buffer grows and prints in mid-run.
TEST(TileWorkers, ForcedWorkersCodeAsThePlainWalk)
{
    std::mt19937_64 rng(1322);
    const std::vector<CodePaths> paths = threaded_paths();
    for (int iteration = 0; iteration < 40; ++iteration) {
        const int32_t K = std::vector<int32_t>{1, 2, 5, 16, 24, 33, 130, 257, 700, 2000}[rng() % 10];
        const int32_t most_rows = std::max<int32_t>(20, 120000 / K);
        const auto N = static_cast<int32_t>(rng() % std::min<int32_t>(most_rows, 3000));
        const int32_t capacity = std::vector<int32_t>{4, 60, 5000, N * std::min(K, 16) + 100}[rng() % 4];
        SCOPED_TRACE("N " + std::to_string(N) + " K " + std::to_string(K) + " capacity " + std::to_string(capacity));
        const Matrix m = random_proper_matrix(rng, N, K);
        const std::vector<double> letters = random_letters(rng, m);
        const Encoded terminated = encode_on(m, letters, StreamForm::Terminated, capacity, PLAIN);
        const Encoded open = encode_on(m, letters, StreamForm::Open, capacity, PLAIN);
        ASSERT_EQ(terminated.failure, "");
        const std::vector<std::vector<double>> inputs = decoder_inputs(rng, terminated.bits);
        std::vector<DecodedOn> wanted;
        for (const std::vector<double>& bits : inputs) wanted.push_back(decode_on(bits, m, PLAIN));
        ASSERT_EQ(wanted[0].letters, letters);
        // The stream decoded in two calls, the second resumed at a row in mid-tile or at a tile's start.
        const auto cut = static_cast<int32_t>(rng() % (N + 1));
        const DecodedOn resumed = decode_resumed_on(inputs[0], m, cut, PLAIN);
        EXPECT_EQ(resumed.letters, letters) << "cut " << cut;
        for (const CodePaths& p : paths) {
            SCOPED_TRACE(describe(p));
            expect_same(encode_on(m, letters, StreamForm::Terminated, capacity, p), terminated);
            expect_same(encode_on(m, letters, StreamForm::Open, capacity, p), open);
            for (size_t i = 0; i < inputs.size(); ++i) expect_same(decode_on(inputs[i], m, p), wanted[i]);
            expect_same(decode_resumed_on(inputs[0], m, cut, p), resumed);
        }
    }
}

// A row the tile build leaves to build_cf, or a letter the encoder refuses,
// at the edges of tiles and tasks and in the tail: the failure comes at the
// same position, after the same bits, letters and console lines.
TEST(TileWorkers, FailuresAtTileAndTaskEdgesComeInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct BadRow {
        const char* what;
        double first;  // entry 0
        double rest;   // the others
    };
    const BadRow bad_rows[] = {
        {"NaN", nan, 1.0},           {"infinite", inf, 1.0},        {"all zero", 0.0, 0.0},
        {"negative", -1e300, 1e-300}, {"beyond the double range", 1e308, 1e308}, {"tiny", 1e-320, 0.0},
    };
    std::mt19937_64 rng(77);
    const std::vector<CodePaths> paths = threaded_paths();
    for (const int32_t K : {3, 16, 24, 40, 300}) {
        const int32_t N = 8 * 13 + 5;
        const Matrix proper = random_proper_matrix(rng, N, K);
        const std::vector<double> letters = random_letters(rng, proper);
        const Encoded stream = encode_on(proper, letters, StreamForm::Terminated, 8, PLAIN);
        for (const int32_t at : {0, 7, 8, 15, 16, 23, 24, 39, 40, 8 * 13 - 1, 8 * 13, N - 1}) {
            for (const BadRow& bad : bad_rows) {
                SCOPED_TRACE(std::string(bad.what) + " row " + std::to_string(at) + " K " + std::to_string(K));
                Matrix m = proper;
                for (int32_t k = 0; k < K; ++k) m.data[at + static_cast<size_t>(k) * N] = k == 0 ? bad.first : bad.rest;
                const Encoded want = encode_on(m, letters, StreamForm::Terminated, 8, PLAIN);
                const DecodedOn want_letters = decode_on(as_doubles(stream.bits), m, PLAIN);
                for (const CodePaths& p : paths) {
                    SCOPED_TRACE(describe(p));
                    expect_same(encode_on(m, letters, StreamForm::Terminated, 8, p), want);
                    expect_same(decode_on(as_doubles(stream.bits), m, p), want_letters);
                }
            }
            SCOPED_TRACE("letter out of range at " + std::to_string(at) + " K " + std::to_string(K));
            std::vector<double> refused = letters;
            refused[at] = K + 1.0;
            const Encoded want = encode_on(proper, refused, StreamForm::Open, 8, PLAIN);
            ASSERT_EQ(want.failure, ivc::MSG_SYMBOL_OUT_OF_RANGE);
            for (const CodePaths& p : paths) {
                SCOPED_TRACE(describe(p));
                expect_same(encode_on(proper, refused, StreamForm::Open, 8, p), want);
            }
        }
    }
}

// The buffer's growth calls the host: a failed resize ends the run at the same
// place, and no worker runs during any resize or growth line (the encode_on
// check), early or late in the run.
TEST(TileWorkers, FailedGrowthEndsTheRunAsThePlainWalk)
{
    std::mt19937_64 rng(5);
    const int32_t N = 4000;
    const int32_t K = 300;
    const Matrix m = random_proper_matrix(rng, N, K);
    const std::vector<double> letters = random_letters(rng, m);
    for (const size_t fail_at : {1, 2, 5, 9}) {
        SCOPED_TRACE("resize " + std::to_string(fail_at) + " fails");
        const Encoded want = encode_on(m, letters, StreamForm::Terminated, 4, PLAIN, fail_at);
        ASSERT_EQ(want.failure, ivc::MSG_CANT_REALLOCATE);
        for (const CodePaths& p : threaded_paths()) {
            SCOPED_TRACE(describe(p));
            expect_same(encode_on(m, letters, StreamForm::Terminated, 4, p, fail_at), want);
        }
    }
}

// The ring alone against build_cf_tile: every tile's tables and mask, with the
// workers running, after they are stopped in mid-run (the rest built on the
// calling thread) and after they are started again, with tasks built a tile
// or a group at a time.
TEST(TileWorkers, RingHoldsTheTilesBuildCfTileBuilds)
{
    std::mt19937_64 rng(9);
    for (const int32_t K : {1, 6, 200}) {
        const int32_t N = 8 * 40 + 3;
        Matrix m = random_proper_matrix(rng, N, K);
        m.data[17] = -1.0;  // a row the tile build leaves to build_cf
        const int32_t tile_entries = ivc::TILE_ROWS * (K + 1);
        std::vector<int32_t> want(tile_entries);
        for (const auto& [tiles_per_task, staged] :
             std::vector<std::pair<int32_t, bool>>{{1, false}, {3, false}, {0, false}, {4, true}, {5, true}, {0, true}}) {
            SCOPED_TRACE("K " + std::to_string(K) + " tiles per task " + std::to_string(tiles_per_task) +
                         " staged " + std::to_string(staged));
            ivc::TileWorkers ahead(m.data.data(), N, K, false, 3, tiles_per_task, staged);
            ASSERT_TRUE(ahead.usable());
            EXPECT_TRUE(ahead.running());
            for (int32_t t = 0; t < N / ivc::TILE_ROWS; ++t) {
                if (t == 11) {
                    ahead.stop();
                    EXPECT_FALSE(ahead.running());
                }
                if (t >= 24) ahead.restart_at(t);
                uint32_t kept = 0;
                const int32_t* tables = ahead.tile(t, &kept);
                const uint32_t want_kept = ivc::build_cf_tile_plain(m.data.data(), N, K, t * ivc::TILE_ROWS, want.data());
                ASSERT_EQ(kept, want_kept) << "tile " << t;
                for (int32_t r = 0; r < ivc::TILE_ROWS; ++r) {
                    if ((kept >> r & 1u) == 0) continue;
                    for (int32_t k = 0; k <= K; ++k) {
                        ASSERT_EQ(tables[k * ivc::TILE_ROWS + r], want[k * ivc::TILE_ROWS + r]) << "tile " << t;
                    }
                }
            }
        }
        EXPECT_EQ(ivc::tile_workers_alive(), 0);
    }
}

// Workers read a group at a time where the coding thread would, from
// STAGED_WORKERS_MIN_N rows and up to STAGED_WORKERS_MAX_K letters unless forced.
TEST(TileWorkers, ReadGroupsInLongCallsOrWhenForced)
{
    using ivc::StagedReads;
    const int32_t rows = ivc::STAGED_WORKERS_MIN_N;
    struct Case {
        StagedReads choice;
        int32_t N, K;
        bool groups;
    };
    const Case cases[] = {
        {StagedReads::Automatic, rows, ivc::STAGED_MIN_K, true},
        {StagedReads::Automatic, rows - 1, ivc::STAGED_MIN_K, false},
        {StagedReads::Automatic, 131072, 256, true},
        {StagedReads::Automatic, 131072 + 64, 256, false},
        {StagedReads::Automatic, 1 << 20, ivc::STAGED_WORKERS_MAX_K, true},
        {StagedReads::Automatic, 1 << 20, ivc::STAGED_WORKERS_MAX_K + 1, false},
        {StagedReads::Always, 1 << 20, ivc::QUARTER - 1, true},
        {StagedReads::Always, 40, 2, true},
        {StagedReads::Never, 1 << 20, 4096, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ivc::workers_read_groups(c.choice, c.N, c.K), c.groups)
            << "choice " << static_cast<int>(c.choice) << ", N " << c.N << ", K " << c.K;
    }
}

// The automatic choice starts workers only for large K and large calls (the
// decoder two from 16 letters up, for longer calls), never more than the
// hardware threads the process may run on less the caller's, and forced
// counts obey the same ceiling for either coder.
TEST(TileWorkers, WorkerCountsStayWithinTheMachine)
{
    auto hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) hardware = std::min(hardware, CPU_COUNT(&allowed));
#endif
    const int32_t ceiling = std::max(0, std::min(ivc::MAX_TILE_WORKERS, hardware - 1));
    const int32_t automatic = ivc::AUTOMATIC_TILE_WORKERS;
    const int32_t two_or_none = ceiling >= ivc::SHORT_THREADED_WORKERS ? ivc::SHORT_THREADED_WORKERS : 0;
    const int32_t many = ivc::SHORT_THREADED_MIN_N;
    struct Case {
        int32_t requested, N, K, encoder, decoder;
    };
    const Case cases[] = {
        {automatic, 1000000, 2, 0, 0},
        {automatic, 1000000, 8, 0, 0},
        {automatic, 1000000, 15, 0, 0},
        {automatic, 1000000, 16, 0, two_or_none},
        {automatic, many, 16, 0, two_or_none},
        {automatic, many - 1, 16, 0, 0},
        {automatic, 1000000, 31, 0, two_or_none},
        {automatic, many, 31, 0, two_or_none},
        {automatic, many - 1, 31, 0, 0},
        {automatic, 100, 256, 0, 0},
        {automatic, 1000000, 32, ceiling, ceiling},
        {automatic, 200000, 256, ceiling, ceiling},
        {automatic, 20000, 4096, ceiling, ceiling},
        {automatic, 20000, ivc::QUARTER, 0, 0},  // no tiles at all
        {0, 200000, 256, 0, 0},
        {0, 1000000, 16, 0, 0},
        {100, 200000, 256, ceiling, ceiling},
        {1, 15, 256, 0, 0},  // fewer than two tiles
        {1, 16, 256, std::min(1, ceiling), std::min(1, ceiling)},
        {4, 1000, 16, std::min(4, ceiling), std::min(4, ceiling)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested << " N " << c.N << " K " << c.K);
        EXPECT_EQ(ivc::tile_workers_for(c.requested, c.N, c.K, ivc::TableFor::Encoder), c.encoder);
        EXPECT_EQ(ivc::tile_workers_for(c.requested, c.N, c.K, ivc::TableFor::Decoder), c.decoder);
    }
}

#if defined(__linux__)
// A process pinned to one core (taskset, a cpuset) gets no workers: they
// would only share the coding thread's core.
TEST(TileWorkers, OneAllowedCoreStartsNone)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int32_t pinned = ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, 200000, 256, ivc::TableFor::Decoder);
    const int32_t sixteen = ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, 1000000, 16, ivc::TableFor::Decoder);
    const int32_t forced = ivc::tile_workers_for(4, 200000, 256, ivc::TableFor::Encoder);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(pinned, 0);
    EXPECT_EQ(sixteen, 0);
    EXPECT_EQ(forced, 0);
}

// With two cores one worker can run beside the coding thread: enough for
// large K, while the decoder's calls of 16 to 31 letters start both of
// theirs or none.
TEST(TileWorkers, TwoAllowedCoresStartOneForLargeKOnly)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2 || std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "fewer than two cores";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const int32_t large_k = ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, 200000, 256, ivc::TableFor::Decoder);
    const int32_t sixteen = ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, 1000000, 16, ivc::TableFor::Decoder);
    const int32_t twenty_four = ivc::tile_workers_for(ivc::AUTOMATIC_TILE_WORKERS, 1000000, 24, ivc::TableFor::Decoder);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(large_k, 1);
    EXPECT_EQ(sixteen, 0);
    EXPECT_EQ(twenty_four, 0);
}
#endif
